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

// Text-mode reading on every platform: a carriage return directly before a
// line feed belongs to the line end.
int get_text_char(std::FILE *file)
{
    int c = std::getc(file);
    if (c == '\r') {
        int next = std::getc(file);
        if (next == '\n')
            return '\n';
        if (next != EOF)
            std::ungetc(next, file);
    }
    return c;
}

// A chunk ends after a line feed, after CHUNK_SIZE characters or at the end
// of the file. False when the file has no more characters.
bool read_chunk(std::FILE *file, std::string &chunk)
{
    chunk.clear();
    int c = 0;
    while (chunk.size() < CHUNK_SIZE && (c = get_text_char(file)) != EOF) {
        chunk.push_back(static_cast<char>(c));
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
    // Editors that save UTF-8 may put a byte-order mark before the first record.
    char head[3];
    if (std::fread(head, 1, sizeof head, file) != sizeof head ||
        std::string_view(head, sizeof head) != "\xEF\xBB\xBF")
        std::rewind(file);
    try {
        std::string chunk;
        chunk.reserve(CHUNK_SIZE);
        while (read_chunk(file, chunk))
            parse_type_name_line(chunk);
    } catch (const std::bad_alloc &) {
        // Out of memory: the table keeps what was loaded so far.
    }
    std::fclose(file);
    return FileStatus::ok;
}

void load_type_name_file(const std::string &root)
{
    if (load_type_names(TYPE_NAME_FILE) == FileStatus::ok)
        return;
    // No directory means the platform could not tell where the tool lives.
    if (std::string directory = installed_data_directory(); !directory.empty())
        load_type_names((root + directory + TYPE_NAME_FILE).c_str());
}
