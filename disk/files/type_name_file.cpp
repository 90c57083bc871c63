#include "files/type_name_file.h"

#include "files/input_file.h"
#include "mbr/type_names.h"

#include <cstdio>
#include <new>
#include <string_view>

namespace
{

// Lines longer than this are parsed in pieces of this many characters.
constexpr std::size_t CHUNK_SIZE = 510;
// A type-name file is a short text; a longer one is no such file, and is
// never read whole.
constexpr std::size_t MAX_TYPE_NAME_BYTES = std::size_t{1} << 20;

// Text-mode lines on every platform: a carriage return directly before a line
// feed belongs to the line end. A chunk ends after a line feed, after
// CHUNK_SIZE characters or at the end of the text; false when none is left.
bool next_chunk(std::string_view &text, std::string &chunk)
{
    chunk.clear();
    while (chunk.size() < CHUNK_SIZE && !text.empty()) {
        char c = text.front();
        text.remove_prefix(1);
        if (c == '\r' && !text.empty() && text.front() == '\n') {
            c = '\n';
            text.remove_prefix(1);
        }
        chunk.push_back(c);
        if (c == '\n')
            break;
    }
    return !chunk.empty();
}

} // namespace

FileStatus load_type_names(const char *path)
{
    // Anything but a regular file counts as missing: a pipe or a device could
    // block the reader or never end.
    std::FILE *file = nullptr;
    FileId id;
    if (FileStatus status = open_input_file(path, file, id); status != FileStatus::ok)
        return status;
    std::string text;
    try {
        text.resize(MAX_TYPE_NAME_BYTES + 1);
        text.resize(std::fread(text.data(), 1, text.size(), file));
    } catch (const std::bad_alloc &) {
        text.clear();
    }
    std::fclose(file);
    if (text.size() > MAX_TYPE_NAME_BYTES)
        return FileStatus::too_large;
    std::string_view rest = text;
    // Editors that save UTF-8 may put a byte-order mark before the first record.
    if (rest.starts_with("\xEF\xBB\xBF"))
        rest.remove_prefix(3);
    try {
        std::string chunk;
        chunk.reserve(CHUNK_SIZE);
        while (next_chunk(rest, chunk))
            parse_type_name_line(chunk);
    } catch (const std::bad_alloc &) {
        // Out of memory: the table keeps what was loaded so far.
    }
    return FileStatus::ok;
}

FileStatus load_type_name_file(const std::string &root)
{
    // No directory means the platform could not tell where the tool lives.
    std::string installed = installed_data_directory();
    std::string beside = tool_data_directory();
    const std::string places[] = {
        TYPE_NAME_FILE,
        installed.empty() ? std::string() : root + installed + TYPE_NAME_FILE,
        beside.empty() ? std::string() : beside + TYPE_NAME_FILE,
    };
    FileStatus status = FileStatus::failed;
    for (const std::string &place : places) {
        if (place.empty())
            continue;
        // A file that is there but too large is the run's file all the same.
        status = load_type_names(place.c_str());
        if (status == FileStatus::ok || status == FileStatus::too_large)
            return status;
    }
    return status;
}
