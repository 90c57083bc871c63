/*
 * Checks scan_hex and scan_decimal against tables of input text with the expected status and
 * value. The loops compare the status first and the value only where a number is expected, so the
 * 0 in the other rows is a filler. Text after the digits does not spoil a number, and a number too
 * large comes back as out_of_range instead of being cut to fit.
 */
#include "mbr/numbers.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

struct HexCase {
    const char *text;
    ScanStatus status;
    std::uint32_t value;
};

TEST(ScanHex, ReadsLikeTheHexConversion)
{
    // "0x" and "0xg" stop after the 0, which alone is a number. "-1" wraps to 0xFFFFFFFF as in an
    // unsigned conversion. The range is judged by value, not by digits: sixteen digits with eight
    // leading zeros fit, 100000000 (2^32) does not.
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
    constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    // The base is ten, so "0x10" reads as 0 and stops at the x. The texts one past MAX and one
    // below MIN catch a conversion that saturates and passes the limit off as a good number.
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

TEST(ScanDecimal, RefusesNumbersOutsideTheCallersRange)
{
    // These texts fit in 64 bits, so only the caller's bounds can refuse them. The bounds
    // themselves are allowed.
    EXPECT_EQ(scan_decimal("2147483647", INT32_MIN, INT32_MAX).status, ScanStatus::number);
    EXPECT_EQ(scan_decimal("2147483648", INT32_MIN, INT32_MAX).status, ScanStatus::out_of_range);
    EXPECT_EQ(scan_decimal("-2147483649", INT32_MIN, INT32_MAX).status, ScanStatus::out_of_range);
}

} // namespace
