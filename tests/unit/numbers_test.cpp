/*
 * Pins down how numbers in a text are read. scan_hex and scan_decimal are lenient: they skip
 * blanks, take the number at the front, ignore what follows and return a status, the value and the
 * length used. is_whole_hex and is_whole_decimal are strict and accept a text only when all of it
 * is a number. The tests run tables of texts through these functions.
 */
#include "mbr/numbers.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

// value is compared only when status is number; the 0 in the other rows is a filler.
struct HexCase {
    const char *text;
    ScanStatus status;
    std::uint32_t value;
};

TEST(ScanHex, ReadsLikeTheHexConversion)
{
    // A minus sign wraps in 32 bits, so -1 gives 0xFFFFFFFF. The range is judged by value and not
    // by digits: 16 digits with leading zeros fit, 100000000 does not. A bare 0x counts as the
    // number 0.
    const HexCase cases[] = {
        {"80", ScanStatus::number, 0x80},
        {"  81", ScanStatus::number, 0x81},
        {"0x81", ScanStatus::number, 0x81},
        {"0XfF", ScanStatus::number, 0xFF},
        {"180", ScanStatus::number, 0x180},
        {"1f0zz", ScanStatus::number, 0x1F0},
        {"0x", ScanStatus::number, 0},
        {"0xg", ScanStatus::number, 0},
        {"+7", ScanStatus::number, 7},
        {"-1", ScanStatus::number, 0xFFFFFFFF},
        {"FFFFFFFF", ScanStatus::number, 0xFFFFFFFF},
        {"00000000FFFFFFFF", ScanStatus::number, 0xFFFFFFFF},
        {"100000000", ScanStatus::out_of_range, 0},
        {"zz", ScanStatus::no_number, 0},
        {"", ScanStatus::no_number, 0},
        {"-", ScanStatus::no_number, 0},
        {" x1", ScanStatus::no_number, 0},
    };
    for (const HexCase &c : cases) {
        Scanned<std::uint32_t> result = scan_hex(c.text);
        EXPECT_EQ(result.status, c.status) << c.text;
        if (c.status == ScanStatus::number) {
            EXPECT_EQ(result.value, c.value) << c.text;
        }
    }
}

struct DecimalCase {
    const char *text;
    ScanStatus status;
    std::int64_t value;
};

TEST(ScanDecimal, ReadsLikeTheLongConversionWithinItsRange)
{
    // The negative end reaches one further than the positive, so a scan that read the digits as a
    // positive int64 and negated later would refuse MIN.
    constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    const DecimalCase cases[] = {
        {"0", ScanStatus::number, 0},
        {" \t12abc", ScanStatus::number, 12},
        {"-1", ScanStatus::number, -1},
        {"+5", ScanStatus::number, 5},
        {"0x10", ScanStatus::number, 0},
        {"9223372036854775807", ScanStatus::number, MAX},
        {"-9223372036854775808", ScanStatus::number, MIN},
        {"9223372036854775808", ScanStatus::out_of_range, 0},
        {"-9223372036854775809", ScanStatus::out_of_range, 0},
        {"99999999999999999999999", ScanStatus::out_of_range, 0},
        {"-h", ScanStatus::no_number, 0},
        {"abc", ScanStatus::no_number, 0},
    };
    for (const DecimalCase &c : cases) {
        Scanned<std::int64_t> result = scan_decimal(c.text, MIN, MAX);
        EXPECT_EQ(result.status, c.status) << c.text;
        if (c.status == ScanStatus::number) {
            EXPECT_EQ(result.value, c.value) << c.text;
        }
    }
}

// Both bounds belong to the range: INT32_MAX passes and one more is out_of_range.
TEST(ScanDecimal, RefusesNumbersOutsideTheCallersRange)
{
    EXPECT_EQ(scan_decimal("2147483647", INT32_MIN, INT32_MAX).status, ScanStatus::number);
    EXPECT_EQ(scan_decimal("2147483648", INT32_MIN, INT32_MAX).status, ScanStatus::out_of_range);
    EXPECT_EQ(scan_decimal("-2147483649", INT32_MIN, INT32_MAX).status, ScanStatus::out_of_range);
}

// How far the lenient reading goes: a number's place warns of what it leaves.
TEST(Scan, LengthIsWhatTheNumberTakes)
{
    // Expected lengths for the same text read both ways. Blanks, sign and prefix count, so " 81"
    // takes 3. A bare 0x takes 1, just the 0, and a hex number out of range still reports its 9
    // digits.
    struct Case {
        const char *text;
        std::size_t hex;
        std::size_t decimal;
    };
    const Case cases[] = {
        {"80", 2, 2}, {"0x10", 4, 1}, {"0x", 1, 1},  {" 81", 3, 3},
        {"-1", 2, 2}, {"2abc", 4, 1}, {"1e5", 3, 1}, {"80h", 2, 2},
        {"zz", 0, 0}, {"", 0, 0},     {"+", 0, 0},   {"100000000", 9, 9},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(scan_hex(c.text).length, c.hex) << c.text;
        EXPECT_EQ(scan_decimal(c.text, INT64_MIN, INT64_MAX).length, c.decimal) << c.text;
    }
}

TEST(WholeNumbers, OnlyDigitsOfTheirKind)
{
    // Hex may have a 0x in front, an h behind, or both, but needs a digit besides; decimal is
    // digits alone. Neither takes a sign or blanks.
    struct Case {
        const char *text;
        bool hex;
        bool decimal;
    };
    const Case cases[] = {
        {"80", true, true},    {"0x80", true, false},   {"0X8f", true, false},
        {"80h", true, false},  {"0x80H", true, false},  {"ah", true, false},
        {"007", true, true},   {"h", false, false},     {"0x", false, false},
        {"0xh", false, false}, {"80hh", false, false},  {"-1", false, false},
        {"+5", false, false},  {" 1", false, false},    {"1 ", false, false},
        {"", false, false},    {"1.img", false, false}, {"x80", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(is_whole_hex(c.text), c.hex) << c.text;
        EXPECT_EQ(is_whole_decimal(c.text), c.decimal) << c.text;
    }
}

} // namespace
