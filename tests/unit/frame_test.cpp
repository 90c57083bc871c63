#include "frame.h"
#include "sector_file.h"

#include <gtest/gtest.h>

namespace
{

TEST(Frame, RevisionNumberComesFromTheKeyword)
{
    EXPECT_EQ(revision_number("$Revision: 1.4 $"), "1.4");
    EXPECT_EQ(revision_number("$Revision: 1.2 $"), "1.2");
    EXPECT_EQ(revision_number("$Revision: 10.21$"), "10.21");
}

TEST(SectorFile, PlainFileNamesOnly)
{
    for (const char *name : {"Linux", "FAT32-LBA", "NTFS_exFAT", "a.b", "...x"})
        EXPECT_TRUE(is_plain_file_name(name)) << name;
    for (const char *name : {"", ".", "..", "../etc", "a/b", "a\\b", "C:x", "a<b", "a>b", "a\"b",
                             "a|b", "a?b", "a*b", "a\x01z", "a\x1b[0m", "del\x7f"})
        EXPECT_FALSE(is_plain_file_name(name)) << name;
}

} // namespace
