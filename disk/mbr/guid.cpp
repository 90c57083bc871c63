#include "mbr/guid.h"

#include "mbr/numbers.h"

#include <algorithm>
#include <cstdio>

namespace
{

// Where each byte of the text order lies in the stored bytes.
constexpr std::array<std::uint8_t, 16> TEXT_ORDER = {3, 2, 1,  0,  5,  4,  7,  6,
                                                     8, 9, 10, 11, 12, 13, 14, 15};
// After how many bytes of the text order a dash comes.
constexpr bool dash_after(std::size_t bytes)
{
    return bytes == 4 || bytes == 6 || bytes == 8 || bytes == 10;
}

} // namespace

bool guid_is_zero(const Guid &guid)
{
    return std::all_of(guid.begin(), guid.end(), [](std::uint8_t b) { return b == 0; });
}

std::string guid_text(const Guid &guid)
{
    std::string text;
    text.reserve(GUID_TEXT_SIZE);
    for (std::size_t i = 0; i < TEXT_ORDER.size(); ++i) {
        if (dash_after(i))
            text += '-';
        // A listing of thousands of entries makes thousands of these.
        constexpr const char *DIGITS = "0123456789ABCDEF";
        const std::uint8_t byte = guid[TEXT_ORDER[i]];
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0x0F];
    }
    return text;
}

std::optional<Guid> parse_guid(std::string_view text)
{
    if (text.size() != GUID_TEXT_SIZE)
        return std::nullopt;
    Guid guid{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < TEXT_ORDER.size(); ++i) {
        // The test also steps over the dash. With the length fixed at 36, 32 digits and 4 dashes
        // use up the text exactly, so at + 1 stays inside it.
        if (dash_after(i) && text[at++] != '-')
            return std::nullopt;
        const int high = digit_value(text[at], 16);
        const int low = digit_value(text[at + 1], 16);
        if (high < 0 || low < 0)
            return std::nullopt;
        guid[TEXT_ORDER[i]] = static_cast<std::uint8_t>(high << 4 | low);
        at += 2;
    }
    return guid;
}
