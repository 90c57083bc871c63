// Numbers as the tools read them from text: leading white space, an optional
// sign, digits up to the first other character. Text without digits leaves
// the caller's preset; a number too large for its variable is reported, never
// wrapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

enum class ScanStatus { number, no_number, out_of_range };

template <typename T>
struct Scanned {
    ScanStatus status;
    T value;
    // The characters read: blanks, sign, prefix and digits (0 without a number).
    std::size_t length = 0;
};

// The value of a digit in base 2..16 (either case), or -1.
int digit_value(char c, unsigned base);

// Hexadecimal with an optional 0x or 0X prefix. A magnitude up to FFFFFFFF is
// a number; a minus sign negates it modulo 2^32.
Scanned<std::uint32_t> scan_hex(std::string_view text);

// Signed decimal; a number outside min..max is out of range.
Scanned<std::int64_t> scan_decimal(std::string_view text, std::int64_t min, std::int64_t max);

// Whole numbers, as a number's place takes them without a word: hex digits
// with an optional 0x and an optional trailing h (a drive), or decimal
// digits alone (a partition or a sector). No blanks, no sign.
bool is_whole_hex(std::string_view text);
bool is_whole_decimal(std::string_view text);

// Space, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool is_blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
