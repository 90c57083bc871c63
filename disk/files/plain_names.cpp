#include "files/plain_names.h"

#include "mbr/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace
{

constexpr std::size_t MAX_FILE_NAME = 255;

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0..COM9 and LPT0..LPT9 (also with
// a superscript digit 1, 2 or 3, in UTF-8) name devices in every directory on
// Windows, in any case, also followed by a dot or by blanks.
bool is_reserved_device_name(std::string_view name)
{
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    std::string upper(stem);
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    constexpr std::array<std::string_view, 6> PLAIN = {"CON", "PRN",    "AUX",
                                                       "NUL", "CONIN$", "CONOUT$"};
    if (std::ranges::find(PLAIN, upper) != PLAIN.end())
        return true;
    if (!upper.starts_with("COM") && !upper.starts_with("LPT"))
        return false;
    std::string_view number = std::string_view(upper).substr(3);
    constexpr std::array<std::string_view, 3> SUPERSCRIPTS = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') ||
           std::ranges::find(SUPERSCRIPTS, number) != SUPERSCRIPTS.end();
}

// Windows takes UTF-16 names: a byte that no character stands for becomes
// U+FFFD there, so two such names would reach one file.
bool is_utf8(std::string_view text)
{
    while (!text.empty()) {
        std::size_t length = utf8_sequence(text);
        if (length == 0)
            return false;
        text.remove_prefix(length);
    }
    return true;
}

} // namespace

bool is_device_name_with_extension(std::string_view path)
{
    std::size_t start = path.find_last_of("\\/");
    std::string_view leaf = path.substr(start == std::string_view::npos ? 0 : start + 1);
    if (start == std::string_view::npos && leaf.size() >= 2 && leaf[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(leaf[0])) != 0)
        leaf.remove_prefix(2);
    return leaf.find('.') != std::string_view::npos && is_reserved_device_name(leaf);
}

bool is_plain_file_name(std::string_view name)
{
    constexpr std::string_view FORBIDDEN = "<>:\"/\\|?*";
    auto allowed = [FORBIDDEN](char c) {
        auto code = static_cast<unsigned char>(c);
        return code >= 0x20 && code != 0x7F && FORBIDDEN.find(c) == std::string_view::npos;
    };
    return !name.empty() && name.size() <= MAX_FILE_NAME && name != "." && name != ".." &&
           std::ranges::all_of(name, allowed) && is_utf8(name) && !is_reserved_device_name(name);
}
