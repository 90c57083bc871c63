/*
 * Turns text into numbers and tests whether a text is one number and nothing else. scan_hex and
 * scan_decimal share scan_magnitude, which reads sign and digits into an unsigned value; each then
 * applies the sign and its own range. digit_value decides for all of them what counts as a digit.
 */
#include "mbr/numbers.h"

#include <algorithm>
#include <limits>

namespace
{

struct Magnitude {
    bool negative = false;
    bool digits = false;
    bool overflow = false;
    std::uint64_t value = 0;
    std::size_t end = 0; // one past the last digit
};

// Reads sign and digits; a magnitude above limit only marks overflow.
Magnitude scan_magnitude(std::string_view text, unsigned base, std::uint64_t limit)
{
    Magnitude m;
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        m.negative = text[i++] == '-';
    // "0x" counts as a prefix only when a hex digit follows; otherwise the 0 is the number.
    if (base == 16 && i + 2 < text.size() && text[i] == '0' &&
        (text[i + 1] == 'x' || text[i + 1] == 'X') && digit_value(text[i + 2], 16) >= 0)
        i += 2;
    for (; i < text.size(); ++i) {
        int digit = digit_value(text[i], base);
        if (digit < 0)
            break;
        m.digits = true;
        // After an overflow the remaining digits are still passed over, so that end, and the
        // length reported from it, covers the whole number.
        if (m.overflow)
            continue;
        // Tested before multiplying, so the sum cannot wrap. With limit FFFFFFFF in base 16,
        // 0FFFFFFF and digit F give FFFFFFFF, while 10000000 and digit 0 overflow.
        if (m.value > (limit - static_cast<unsigned>(digit)) / base)
            m.overflow = true;
        else
            m.value = m.value * base + static_cast<unsigned>(digit);
    }
    m.end = i;
    return m;
}

} // namespace

int digit_value(char c, unsigned base)
{
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

Scanned<std::uint32_t> scan_hex(std::string_view text)
{
    Magnitude m = scan_magnitude(text, 16, std::numeric_limits<std::uint32_t>::max());
    if (!m.digits)
        return {ScanStatus::no_number, 0};
    if (m.overflow)
        return {ScanStatus::out_of_range, 0, m.end};
    auto value = static_cast<std::uint32_t>(m.value);
    // The limit applied to the magnitude alone: -1 gives FFFFFFFF and -FFFFFFFF gives 1.
    return {ScanStatus::number, m.negative ? static_cast<std::uint32_t>(0u - value) : value, m.end};
}

Scanned<std::int64_t> scan_decimal(std::string_view text, std::int64_t min, std::int64_t max)
{
    // 2^63 is the largest magnitude any int64 range can need (for INT64_MIN).
    Magnitude m = scan_magnitude(text, 10, std::uint64_t{1} << 63);
    if (!m.digits)
        return {ScanStatus::no_number, 0};
    if (m.overflow)
        return {ScanStatus::out_of_range, 0, m.end};
    std::int64_t value = 0;
    // An int64 cannot hold +2^63 to negate it, so the minimum is given directly; without a minus
    // sign 2^63 is out of range.
    if (m.negative)
        value = m.value == std::uint64_t{1} << 63 ? std::numeric_limits<std::int64_t>::min()
                                                  : -static_cast<std::int64_t>(m.value);
    else if (m.value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return {ScanStatus::out_of_range, 0, m.end};
    else
        value = static_cast<std::int64_t>(m.value);
    if (value < min || value > max)
        return {ScanStatus::out_of_range, 0, m.end};
    return {ScanStatus::number, value, m.end};
}

bool is_whole_decimal(std::string_view text)
{
    // all_of is true of an empty text, hence the first test.
    return !text.empty() &&
           std::ranges::all_of(text, [](char c) { return digit_value(c, 10) >= 0; });
}

// 80h, 0x80 and 0x80h pass. 0x or h alone fails, as the size tests leave it unstripped and x and h
// are no digits. The value is not bounded, so scan_hex may still find it out of range.
bool is_whole_hex(std::string_view text)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.size() > 1 && (text.back() == 'h' || text.back() == 'H'))
        text.remove_suffix(1);
    return !text.empty() &&
           std::ranges::all_of(text, [](char c) { return digit_value(c, 16) >= 0; });
}
