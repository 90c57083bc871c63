/*
 * Compares size_text with a table of byte counts, and derives the expected result of
 * binary_size_text from the same strings.
 */
#include "cli/disk_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace
{

struct SizeCase {
    std::uint64_t bytes;
    const char *text;
};

TEST(SizeText, BinaryUnitsWithOneDecimalAndTheBytes)
{
    // The values sit on both sides of a unit or rounding limit. The largest 64-bit number is one
    // byte short of 16 EiB and rounds up to 16.0.
    const SizeCase cases[] = {
        {0, "0 bytes"},
        {512, "512 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.0 KiB, 1024 bytes"},
        {1075, "1.0 KiB, 1075 bytes"}, // 1.0498...
        {1076, "1.1 KiB, 1076 bytes"}, // 1.0508...: half up
        {102400, "100.0 KiB, 102400 bytes"},
        {1048524, "1023.9 KiB, 1048524 bytes"},
        // 1023.95 KiB would show as 1024.0: the next unit
        {1048525, "1.0 MiB, 1048525 bytes"},
        {1048575, "1.0 MiB, 1048575 bytes"},
        {1048576, "1.0 MiB, 1048576 bytes"},
        {67108864, "64.0 MiB, 67108864 bytes"},
        {500107862016, "465.8 GiB, 500107862016 bytes"},
        {1000204886016, "931.5 GiB, 1000204886016 bytes"},
        {1099511627776, "1.0 TiB, 1099511627776 bytes"},
        {std::uint64_t{1} << 60, "1.0 EiB, 1152921504606846976 bytes"},
        {std::numeric_limits<std::uint64_t>::max(), "16.0 EiB, 18446744073709551615 bytes"},
    };
    for (const SizeCase &c : cases) {
        EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
        // the short form is the text up to its bytes
        std::string text = c.text;
        // Below 1024 the text has no ", ", so find returns npos and substr yields the whole
        // string: both functions must then agree.
        EXPECT_EQ(binary_size_text(c.bytes), text.substr(0, text.find(", "))) << c.bytes;
    }
}

} // namespace
