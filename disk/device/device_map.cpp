#include "device/device_map.h"

#include "mbr/numbers.h"
#include "mbr/text.h"

#include "device/raw_device.h"
#include "files/error_text.h"
#include "files/input_file.h"
#include "files/paths.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace
{

// A map is a short text: anything longer is not one, and is never read whole.
constexpr std::size_t MAX_MAP_BYTES = std::size_t{1} << 20;
// How much of a bad word an error shows.
constexpr std::size_t MAX_SHOWN_WORD = 40;
constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

bool in_use = false;
FileId map_file;
std::array<std::optional<MappedDrive>, 256> drives;
std::array<int, 256> line_of{};

bool is_map_blank(char c)
{
    return c == ' ' || c == '\t';
}

bool is_control(char c)
{
    auto code = static_cast<unsigned char>(c);
    return code < 0x20 || code == 0x7F;
}

// A word of the map as an error shows it: escaped, so that no word can steer
// the terminal, and at most MAX_SHOWN_WORD bytes of that.
std::string quoted(std::string_view word)
{
    bool cut = false;
    std::string shown = escaped_text(word, MAX_SHOWN_WORD, cut);
    return "'" + shown + (cut ? "...'" : "'");
}

// UTF-16 text: a byte-order mark of either order, or ASCII text with a zero
// byte beside each character.
bool is_utf16(std::string_view text)
{
    if (text.size() < 2)
        return false;
    std::string_view head = text.substr(0, 2);
    return head == "\xFF\xFE" || head == "\xFE\xFF" || ((head[0] == '\0') != (head[1] == '\0'));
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
        int digit = digit_value(c, 16);
        if (digit < 0)
            return false;
        value = value > 0xFFFF ? value : value * 16 + static_cast<unsigned>(digit);
    }
    return true;
}

bool read_sector_size(std::string_view word, std::uint32_t &size)
{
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
    // A NUL would cut the path short where the system takes it.
    if (line.find('\0') != std::string_view::npos)
        return "a NUL byte in the line";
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
    while (last > end && is_map_blank(line[last - 1]))
        --last;
    char drive_text[8];
    std::snprintf(drive_text, sizeof drive_text, "%02X", drive);
    if (last == end)
        return std::string("no path for drive ") + drive_text;
    std::string_view path = line.substr(end, last - end);
    if (std::ranges::any_of(path, is_control))
        return "a control character in the path";
    if (drives[drive])
        return std::string("drive ") + drive_text + " listed twice (first on line " +
               std::to_string(line_of[drive]) + ")";
    mapped.path = path_beside(name, std::string(path));
    drives[drive] = std::move(mapped);
    line_of[drive] = number;
    return {};
}

void forget_map()
{
    drives.fill(std::nullopt);
    in_use = false;
}

} // namespace

std::optional<MapError> parse_device_map(const char *name, std::string_view text)
{
    forget_map();
    if (is_utf16(text))
        return MapError{0, "UTF-16 text; save the map as UTF-8"};
    if (text.starts_with(UTF8_BOM))
        text.remove_prefix(UTF8_BOM.size());
    int number = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (std::string what = take_line(name, line, number); !what.empty()) {
            forget_map();
            return MapError{number, std::move(what)};
        }
    }
    in_use = true;
    return std::nullopt;
}

std::optional<MapError> load_device_map(const char *name)
{
    forget_map();
    std::FILE *file = nullptr;
    FileStatus opened = open_input_file(name, file, map_file);
    if (opened == FileStatus::not_regular)
        return MapError{0, "not a regular file"};
    if (opened != FileStatus::ok) {
        return MapError{0, error_text(errno)};
    }
    // One byte past the limit tells a map that is too long, also one that grows while it is read.
    std::string text;
    char block[4096];
    while (text.size() <= MAX_MAP_BYTES) {
        std::size_t n =
            std::fread(block, 1, std::min(sizeof block, MAX_MAP_BYTES + 1 - text.size()), file);
        if (n == 0)
            break;
        text.append(block, n);
    }
    bool failed = std::ferror(file) != 0;
    int saved_errno = errno;
    std::fclose(file);
    if (failed) {
        return MapError{0, error_text(saved_errno)};
    }
    if (text.size() > MAX_MAP_BYTES) {
        return MapError{0, "larger than 1 MiB"};
    }
    return parse_device_map(name, text);
}

void use_disk(DriveNo drive, const std::string &path, std::uint32_t sector_size)
{
    in_use = true;
    map_file = {};
    drives = {};
    std::string root = device_root();
    std::string place = !root.empty() && !path.empty() && path.front() == '/' ? root + path : path;
    drives[drive] = MappedDrive{place, sector_size, true};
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
    return drives[drive] ? &*drives[drive] : nullptr;
}
