#include "type_names.h"

#include "numbers.h"
#include "output_file.h"

#include <cstdio>
#include <new>
#include <string_view>

std::array<TypeNameEntry, 256> type_names;

namespace
{

// Lines longer than this are parsed in pieces of this many characters.
constexpr std::size_t CHUNK_SIZE = 510;

std::size_t skip_blanks(std::string_view text, std::size_t at)
{
    while (at < text.size() && is_blank(text[at]))
        ++at;
    return at;
}

std::size_t skip_word(std::string_view text, std::size_t at)
{
    while (at < text.size() && !is_blank(text[at]))
        ++at;
    return at;
}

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

void init_type_names()
{
    type_names.fill(TypeNameEntry{});
}

void parse_type_name_line(std::string line)
{
    // A zero byte ends the line's text.
    line.resize(std::string_view(line.c_str()).size());
    if (!line.empty() && is_blank(line.back()))
        line.pop_back();
    if (std::size_t hash = line.find('#'); hash != std::string::npos)
        line.resize(hash);
    std::string_view text = line;

    std::size_t at = skip_blanks(text, 0);
    if (at == text.size())
        return;
    Scanned<std::uint32_t> id = scan_hex(text.substr(at));
    // Lines without an id, or with one outside the table, have no meaning.
    if (id.status != ScanStatus::number || id.value >= type_names.size())
        return;
    at = skip_blanks(text, skip_word(text, at));
    if (at == text.size())
        return;
    std::size_t name_end = skip_word(text, at);
    TypeNameEntry &entry = type_names[id.value];
    entry.name = text.substr(at, name_end - at);
    at = skip_blanks(text, name_end);
    if (at == text.size())
        return;
    entry.description = text.substr(at);
}

bool load_type_names(const char *path)
{
    // Anything but a regular file counts as missing: a pipe or a device could
    // block the reader or never end.
    std::FILE *file = open_regular_file(path);
    if (file == nullptr)
        return false;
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
    return true;
}
