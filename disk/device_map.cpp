/*
 * Reads a text map that gives drive numbers a path and, after a slash, an optional sector size,
 * and answers lookups by drive number. Loading reads the whole file into memory and hands it to
 * the parser, which takes it line by line into file-wide tables that the lookups then read. A map
 * counts as a whole: the first bad line empties the table again and reports its number and reason.
 */
#include "device_map.h"

#include "output_file.h"
#include "raw_device.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace
{

bool in_use = false;
FileId map_file;
std::array<std::optional<MappedDrive>, 256> drives;
// Meaningful only where drives holds an entry, because parsing clears drives but not this array.
std::array<int, 256> line_of{};

bool is_map_blank(char c)
{
    return c == ' ' || c == '\t';
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string quoted(std::string_view text)
{
    std::string result(1, '\'');
    result.append(text);
    result += '\'';
    return result;
}

// "80", "0x81", "0": false when the word is no hex number; value > 0xFF is the caller's test.
bool read_drive_number(std::string_view word, unsigned &value)
{
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
        word.remove_prefix(2);
    if (word.empty())
        return false;
    value = 0;
    for (char c : word) {
        int digit = hex_digit(c);
        if (digit < 0)
            return false;
        // Stops growing past FFFF, so a long word cannot wrap round to a small number: 100000080
        // stays at 10000 hex and the caller still refuses it as above FF.
        value = value > 0xFFFF ? value : value * 16 + static_cast<unsigned>(digit);
    }
    return true;
}

bool read_sector_size(std::string_view word, std::uint32_t &size)
{
    // Five digits are enough for 65536 and keep the sum below far from overflow.
    if (word.empty() || word.size() > 5)
        return false;
    std::uint32_t value = 0;
    for (char c : word) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    size = value;
    return is_valid_sector_size(value);
}

// Empty what: the line is taken (or skipped).
std::string take_line(const char *name, std::string_view line, int number)
{
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    std::size_t at = 0;
    while (at < line.size() && is_map_blank(line[at]))
        ++at;
    if (at == line.size() || line[at] == '#')
        return {};
    std::size_t end = at;
    while (end < line.size() && !is_map_blank(line[end]))
        ++end;
    std::string_view word = line.substr(at, end - at);
    // Without a slash, find gives npos and the drive word is the whole word; the shorter length
    // tested below therefore means a slash was there, and "80/" fails on its empty size.
    std::string_view drive_word = word.substr(0, word.find('/'));
    unsigned drive = 0;
    if (!read_drive_number(drive_word, drive))
        return "not a drive number: " + quoted(drive_word);
    if (drive > 0xFF)
        return "drive number above FF: " + quoted(drive_word);
    MappedDrive mapped;
    if (drive_word.size() < word.size()) {
        std::string_view size_word = word.substr(drive_word.size() + 1);
        if (!read_sector_size(size_word, mapped.sector_size))
            return "bad sector size " + quoted(size_word) + " (a power of two from 512 to 65536)";
    }
    while (end < line.size() && is_map_blank(line[end]))
        ++end;
    std::size_t last = line.size();
    // Only blanks at the end go: blanks inside a path stay, and so does a # after the drive word.
    while (last > end && is_map_blank(line[last - 1]))
        --last;
    char drive_text[8];
    std::snprintf(drive_text, sizeof drive_text, "%02X", drive);
    if (last == end)
        return std::string("no path for drive ") + drive_text;
    if (drives[drive])
        return std::string("drive ") + drive_text + " listed twice (first on line " +
               std::to_string(line_of[drive]) + ")";
    mapped.path = path_beside(name, std::string(line.substr(end, last - end)));
    drives[drive] = std::move(mapped);
    line_of[drive] = number;
    return {};
}

} // namespace

bool parse_device_map(const char *name, std::string_view text, MapError &error)
{
    drives.fill(std::nullopt);
    in_use = false;
    int number = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline must empty the text here, since npos + 1 wraps to 0 and
        // the loop would never end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (std::string what = take_line(name, line, number); !what.empty()) {
            drives.fill(std::nullopt);
            error = {number, std::move(what)};
            return false;
        }
    }
    // Set only once every line has passed; a map of blank lines and comments is in use too, with
    // no drives.
    in_use = true;
    return true;
}

bool load_device_map(const char *name, MapError &error)
{
    std::FILE *file = nullptr;
    switch (open_input_file(name, file, map_file)) {
    case InputOpen::opened:
        break;
    case InputOpen::failed:
        error = {0, std::strerror(errno)};
        return false;
    case InputOpen::not_regular:
        error = {0, "not a regular file"};
        return false;
    }
    std::string text;
    char block[4096];
    std::size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0)
        text.append(block, n);
    bool failed = std::ferror(file) != 0;
    // Kept before fclose, which may change errno.
    int saved_errno = errno;
    std::fclose(file);
    if (failed) {
        error = {0, std::strerror(saved_errno)};
        return false;
    }
    return parse_device_map(name, text, error);
}

bool device_map_in_use()
{
    return in_use;
}

FileId device_map_file()
{
    return map_file;
}

const MappedDrive *mapped_drive(DriveNo drive)
{
    // The pointer leads into the table, so it holds only until the next parse.
    return drives[drive] ? &*drives[drive] : nullptr;
}
