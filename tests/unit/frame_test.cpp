#include "cli/frame.h"
#include "files/plain_names.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(Frame, RevisionNumberComesFromTheKeyword)
{
    EXPECT_EQ(revision_number("$Revision: 1.4 $"), "1.4");
    EXPECT_EQ(revision_number("$Revision: 1.2 $"), "1.2");
    // No blank stands before the closing dollar sign here; the number must still end in front of
    // it.
    EXPECT_EQ(revision_number("$Revision: 10.21$"), "10.21");
}

TEST(SectorFile, PlainFileNamesOnly)
{
    for (std::string name :
         {"Linux", "FAT32-LBA", "NTFS_exFAT", "a.b", "...x", "CONS", "xNUL", "COM10", "LPT", "NUL_",
          "AUXILIARY.sec", "CONIN", "CONOUT$X", "COM\xC2\xB4", "COM\xC2\xB9\xC2\xB9"})
        EXPECT_TRUE(is_plain_file_name(name)) << name;
    EXPECT_TRUE(is_plain_file_name(std::string(255, 'n')));
    for (std::string name : {"", ".", "..", "../etc", "a/b", "a\\b", "C:x", "a<b", "a>b", "a\"b",
                             "a|b", "a?b", "a*b", "a\x01z", "a\x1b[0m", "del\x7f"})
        EXPECT_FALSE(is_plain_file_name(name)) << name;
    // Windows device names, in every directory there: any case, before a dot, with trailing blanks.
    for (std::string name : {"CON", "prn", "Aux", "nul", "COM1", "com9", "LPT1", "lpt9", "NUL.sec",
                             "con.tar.gz", "CON.", "NUL  ", "AUX .sec", "nul..."})
        EXPECT_FALSE(is_plain_file_name(name)) << name;
    // The console's own names, port 0 and the superscript ports (UTF-8) too.
    for (std::string name :
         {"CONIN$", "conout$", "CONIN$.sec", "CONOUT$ ", "COM0", "lpt0.x", "COM\xC2\xB9",
          "com\xC2\xB2.sec", "COM\xC2\xB3", "LPT\xC2\xB9", "lpt\xC2\xB2  ", "LPT\xC2\xB3"})
        EXPECT_FALSE(is_plain_file_name(name)) << name;
    EXPECT_FALSE(is_plain_file_name(std::string(256, 'n')));
    // Bytes that are no UTF-8: Windows would write U+FFFD for each, so two
    // such names would reach one file.
    for (std::string name : {"LPT\xB9", "Linux\x9B", "\xC0\xAF.sec", "a\xED\xA0\x80",
                             "\xF4\x90\x80\x80", "\xE2\x82", "\xFF"})
        EXPECT_FALSE(is_plain_file_name(name)) << name;
}

TEST(SectorFile, WindowsDeviceNamesWithAnExtension)
{
    // What the device takes although an extension follows: any case,
    // blanks before the dot, a path or a drive before it.
    for (std::string name :
         {"NUL.sec", "nul.tar.gz", "COM1.sec", "con .txt", "LPT\xC2\xB9.x", "Aux.", "prn.a.b",
          "CONIN$.sec", "conout$ .x", "com0.x", "lpt9.x", "dir\\NUL.sec", "dir/com\xC2\xB3.sec",
          "C:nul.sec", "C:\\x\\Lpt\xC2\xB2  .bin"})
        EXPECT_TRUE(is_device_name_with_extension(name)) << name;
    // Bare device names, names that only begin or end like one, and a
    // device name earlier in the path.
    for (std::string name :
         {"NUL", "con", "COM1", "CON ", "NULL.sec", "xNUL.sec", "COM10.sec", "LPT.sec",
          "COM\xC2\xB4.sec", ".nul", "NUL.sec/x", "nul/a.sec", "CON.d\\file", "-", ""})
        EXPECT_FALSE(is_device_name_with_extension(name)) << name;
}

} // namespace
