#include "mbr/text.h"

#include <cstdint>
#include <cstdio>

std::size_t utf8_sequence(std::string_view text)
{
    if (text.empty())
        return 0;
    auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    // The second byte's range leaves out overlong forms, surrogates and
    // anything above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 could only start overlong forms and F5 upwards lies beyond U+10FFFF, so they fall
    // through to 0, as does a stray continuation byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 A0 80 is U+0800, the first code that needs three bytes; ED 9F BF is U+D7FF, the last
        // before the surrogates.
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return 0;
    }
    // The length test comes first, so a sequence cut off by the end of text is rejected before
    // byte(1) is read.
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

void append_utf8(std::string &out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // U+20AC, for example, becomes E2 82 AC.
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

namespace
{

// Whether a valid UTF-8 sequence is a character that controls the terminal
// (C0, DEL, C1) or the direction of the line (bidirectional overrides and
// isolates), which would let text from a disk change what the user sees.
bool is_terminal_or_direction_control(std::string_view sequence)
{
    auto byte = [sequence](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    if (sequence.size() == 1)
        return byte(0) < 0x20 || byte(0) == 0x7F;
    // U+0080..U+009F: C2 80..C2 9F
    if (sequence.size() == 2)
        return byte(0) == 0xC2 && byte(1) <= 0x9F;
    // U+202A..U+202E: E2 80 AA..AE; U+2066..U+2069: E2 81 A6..A9
    if (sequence.size() == 3 && byte(0) == 0xE2)
        return (byte(1) == 0x80 && byte(2) >= 0xAA && byte(2) <= 0xAE) ||
               (byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9);
    return false;
}

// The one rule of both: text from disks and files also doubles its backslashes.
std::string escaped(std::string_view text, std::size_t limit, bool &cut, bool keep_backslash)
{
    std::string shown;
    cut = false;
    while (!text.empty()) {
        std::size_t length = utf8_sequence(text);
        std::string unit;
        if (text.front() == '\\' && !keep_backslash) {
            unit = "\\\\";
        } else if (length == 0 || is_terminal_or_direction_control(text.substr(0, length))) {
            for (std::size_t i = 0; i < (length == 0 ? 1 : length); ++i) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X",
                              static_cast<unsigned>(static_cast<unsigned char>(text[i])));
                unit += hex;
            }
            length = length == 0 ? 1 : length;
        } else {
            unit = text.substr(0, length);
        }
        if (shown.size() + unit.size() > limit) {
            cut = true;
            break;
        }
        shown += unit;
        text.remove_prefix(length);
    }
    return shown;
}

} // namespace

std::string escaped_text(std::string_view text, std::size_t limit, bool &cut)
{
    return escaped(text, limit, cut, false);
}

std::string escaped_text(std::string_view text)
{
    bool cut = false;
    return escaped(text, std::string::npos, cut, false);
}

std::string escaped_name(std::string_view name, std::size_t limit, bool &cut)
{
    return escaped(name, limit, cut, true);
}

std::string escaped_name(std::string_view name)
{
    bool cut = false;
    return escaped(name, std::string::npos, cut, true);
}

std::string utf16_text(std::span<const std::uint16_t> units)
{
    std::string out;
    for (std::size_t i = 0; i < units.size() && units[i] != 0; ++i) {
        const std::uint32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}
