#include "mbr/text.h"

#include <gtest/gtest.h>

namespace
{

// Text from disks and files, and names as the user typed them: what each
// looks like on a terminal.
TEST(Escaping, DiskTextDoublesBackslashesTypedNamesKeepThem)
{
    struct Case {
        const char *text;
        const char *from_disk;
        const char *typed;
    };
    const Case cases[] = {
        {"plain", "plain", "plain"},
        {"\\x1B", "\\\\x1B", "\\x1B"},
        {"\x1B[31m", "\\x1B[31m", "\\x1B[31m"},
        {"C:\\disks\\a.img", "C:\\\\disks\\\\a.img", "C:\\disks\\a.img"},
        {"a\\\x07", "a\\\\\\x07", "a\\\\x07"},
        {"\xC2\x9B", "\\xC2\\x9B", "\\xC2\\x9B"},
        {"\xE2\x80\xAE", "\\xE2\\x80\\xAE", "\\xE2\\x80\\xAE"},
        {"\xFF", "\\xFF", "\\xFF"},
        {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(escaped_text(c.text), c.from_disk) << c.text;
        EXPECT_EQ(escaped_name(c.text), c.typed) << c.text;
    }
}

// A cut never splits an escape: "\\" goes whole or not at all.
TEST(Escaping, CutKeepsEscapesWhole)
{
    bool cut = false;
    EXPECT_EQ(escaped_text("ab\\c", 3, cut), "ab");
    EXPECT_TRUE(cut);
    EXPECT_EQ(escaped_text("ab\\c", 4, cut), "ab\\\\");
    EXPECT_TRUE(cut);
    EXPECT_EQ(escaped_name("ab\\c", 4, cut), "ab\\c");
    EXPECT_FALSE(cut);
}

} // namespace
