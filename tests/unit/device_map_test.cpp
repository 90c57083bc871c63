/*
 * Feeds device map texts to parse_device_map and checks what comes back: an empty optional when
 * the map is taken, otherwise an error with a line number and a message. The parsed map is shared
 * state that outlives the call, so the tests then ask device_map_in_use and mapped_drive what was
 * kept. A new parse replaces the map before it, and a refused one leaves no map in use. The last
 * test goes through load_device_map instead, with real files on both sides of the size limit.
 */
#include "device/device_map.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace std::string_literals;

namespace
{

// One map text and its expected outcome. An empty error stands for success, and error_line is then
// not compared.
struct MapCase {
    const char *title;
    // A std::string because some cases hold NUL bytes. Those literals need the s suffix: converted
    // from a plain char pointer, the text would end at its first NUL.
    std::string text;
    // Counted from 1, with comment and blank lines included. 0 goes with a refusal of the text as
    // a whole, as for UTF-16.
    int error_line;
    std::string error; // empty: the map is taken
};

// Defined ahead of CASES, which copies it while being initialized; objects in one source file are
// initialized in order of definition.
const std::string SIZE_RULE = " (a power of two from 512 to 65536)";
const std::string UTF16 = "UTF-16 text; save the map as UTF-8";

// Some literals are split after an escape because a hex escape swallows all hex digits that
// follow, and an octal one up to three digits. The 40-byte limit for a shown word counts the
// escaped form: 36 z and \x1B make 36 + 4 = 40 and stay whole, while 38 z and \x1B would make 42,
// so the word is cut to the 38 z and never inside an escape.
const MapCase CASES[] = {
    {"comments, blank lines, CRLF and trailing blanks",
     "# map\r\n\r\n  \t\n  # indented\n80 a.img \t\r\n", 0, ""},
    {"0x prefix and sector size", "0x81/4096 b.img\n0/512 fd.img\n", 0, ""},
    {"blanks inside a path", "82   my disk image.img\n", 0, ""},
    {"no hex number", "\n80 a\nzz b\n", 3, "not a drive number: 'zz'"},
    {"letters after the number", "80x a\n", 1, "not a drive number: '80x'"},
    {"0x alone", "0x a\n", 1, "not a drive number: '0x'"},
    {"a sector size without a drive", "/512 a\n", 1, "not a drive number: ''"},
    {"a comment line counts", "# c\n100 a\n", 2, "drive number above FF: '100'"},
    {"above FF", "100 a\n", 1, "drive number above FF: '100'"},
    {"listed twice", "80 a\n0x80 b\n", 2, "drive 80 listed twice (first on line 1)"},
    {"no path", "80 \n", 1, "no path for drive 80"},
    {"size not a power of two", "80/1000 a\n", 1,
     "bad sector size '1000' (a power of two from 512 to 65536)"},
    {"size too large", "80/131072 a\n", 1,
     "bad sector size '131072' (a power of two from 512 to 65536)"},
    {"size too small", "80/256 a\n", 1, "bad sector size '256' (a power of two from 512 to 65536)"},
    {"empty size", "80/ a\n", 1, "bad sector size '' (a power of two from 512 to 65536)"},
    {"size not a number", "80/4k a\n", 1,
     "bad sector size '4k' (a power of two from 512 to 65536)"},

    // the text of the map
    {"byte-order mark at the start",
     "\xEF\xBB\xBF"
     "80 a.img\n",
     0, ""},
    {"byte-order mark elsewhere is text",
     "80 a\n\xEF\xBB\xBF"
     "81 b\n",
     2,
     "not a drive number: '\xEF\xBB\xBF"
     "81'"},
    {"one CR at the end without a line feed", "80 a.img\r", 0, ""},
    {"NUL in the path", "80 a.img\0.bak\n"s, 1, "a NUL byte in the line"},
    {"NUL in a comment", "# c\0\n80 a\n"s, 1, "a NUL byte in the line"},
    {"NUL alone on a line", "80 a\n\0\n"s, 2, "a NUL byte in the line"},
    {"two CRs leave one in the path", "80 a.img\r\r\n", 1, "a control character in the path"},
    {"CR before a trailing blank", "80 a.img\r \n", 1, "a control character in the path"},
    {"escape sequence in the path", "80 a\x1B[2Jb.img\n", 1, "a control character in the path"},
    {"tab inside the path", "80 a\tb.img\n", 1, "a control character in the path"},
    {"DEL in the path", "80 a\x7F\n", 1, "a control character in the path"},
    {"UTF-8 in the path", "80 d\xC3\xA4t\xE2\x82\xAC.img\n", 0, ""},

    // how a bad word is shown
    {"escape sequence", "\x1B[31mzz a\n", 1, R"(not a drive number: '\x1B[31mzz')"},
    {"control bytes and DEL", "\x01\x7F\x1F a\n", 1, R"(not a drive number: '\x01\x7F\x1F')"},
    {"valid UTF-8 stays", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80 a\n", 1,
     "not a drive number: '\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80'"},
    {"invalid UTF-8 bytes", "\xFF\xC3(\x80 a\n", 1, R"(not a drive number: '\xFF\xC3(\x80')"},
    {"overlong form", "\xC0\xAF\xE0\x80\xAF a\n", 1,
     R"(not a drive number: '\xC0\xAF\xE0\x80\xAF')"},
    {"surrogate", "\xED\xA0\x80 a\n", 1, R"(not a drive number: '\xED\xA0\x80')"},
    {"above U+10FFFF", "\xF4\x90\x80\x80 a\n", 1, R"(not a drive number: '\xF4\x90\x80\x80')"},
    {"sequence cut by the word's end", "\xE2\x82 a\n", 1, R"(not a drive number: '\xE2\x82')"},
    {"40 bytes shown whole", std::string(40, 'z') + " a\n", 1,
     "not a drive number: '" + std::string(40, 'z') + "'"},
    {"41 bytes cut to 40", std::string(41, 'z') + " a\n", 1,
     "not a drive number: '" + std::string(40, 'z') + "...'"},
    {"cut before a whole escaped byte", std::string(38, 'z') + "\x1B" + " a\n", 1,
     "not a drive number: '" + std::string(38, 'z') + "...'"},
    {"an escaped byte that ends at 40", std::string(36, 'z') + "\x1B" + " a\n", 1,
     "not a drive number: '" + std::string(36, 'z') + R"(\x1B')"},
    {"cut before a whole UTF-8 character", std::string(39, 'z') + "\xC3\xA4z a\n", 1,
     "not a drive number: '" + std::string(39, 'z') + "...'"},
    {"long number above FF", std::string(50, '1') + " a\n", 1,
     "drive number above FF: '" + std::string(40, '1') + "...'"},
    {"sector size word", "80/\x1B[0m a\n", 1, R"(bad sector size '\x1B[0m')" + SIZE_RULE},

    // UTF-16, with a byte-order mark or as ASCII with zero bytes
    {"UTF-16LE with mark",
     "\xFF\xFE"
     "8\0"
     "0\0 \0a\0"s,
     0, UTF16},
    {"UTF-16BE with mark",
     "\xFE\xFF\0"
     "8\0"
     "0\0 \0a"s,
     0, UTF16},
    {"UTF-16LE without mark",
     "8\0"
     "0\0 \0a\0"s,
     0, UTF16},
    {"UTF-16BE without mark",
     "\0"
     "8\0"
     "0\0 \0a"s,
     0, UTF16},
    {"two zero bytes are no UTF-16",
     "\0\0"
     "80 a\n"s,
     1, "a NUL byte in the line"},
};

TEST(DeviceMap, TakesOrRefusesLines)
{
    for (const MapCase &c : CASES) {
        // The directory in the first argument need not exist, since the text is passed in and the
        // name serves to resolve paths.
        std::optional<MapError> error = parse_device_map("dir/devices.map", c.text);
        EXPECT_EQ(!error, c.error.empty()) << c.title;
        EXPECT_EQ(device_map_in_use(), !error) << c.title;
        if (error) {
            EXPECT_EQ(error->line, c.error_line) << c.title;
            EXPECT_EQ(error->what, c.error) << c.title;
            // Drive 80 may come from an earlier case or from a good first line of this one, as in
            // "80 a" before a bad second line. Null shows that neither survives a refusal.
            EXPECT_EQ(mapped_drive(0x80), nullptr) << c.title;
        }
    }
}

TEST(DeviceMap, PathsAreTakenFromTheMapsDirectory)
{
    // Blanks around a path are dropped and those within it are kept: " \t c  d.img \t " becomes "c
    // d.img", with both inner blanks.
    ASSERT_FALSE(parse_device_map("dir/devices.map",
                                  "80 a.img\n81/4096 /abs/b img  \n0 sub/fd0.img\r\n"
                                  "82/512 \t c  d.img \t \n"));
    ASSERT_NE(mapped_drive(0x80), nullptr);
    EXPECT_EQ(mapped_drive(0x80)->path, "dir/a.img");
    // A line without a size after the drive number leaves 0 here, which tells it apart from an
    // explicit 512.
    EXPECT_EQ(mapped_drive(0x80)->sector_size, 0u);
    // An absolute path is kept as written, without the map's directory in front.
    EXPECT_EQ(mapped_drive(0x81)->path, "/abs/b img");
    EXPECT_EQ(mapped_drive(0x81)->sector_size, 4096u);
    EXPECT_EQ(mapped_drive(0x00)->path, "dir/sub/fd0.img");
    EXPECT_EQ(mapped_drive(0x82)->path, "dir/c  d.img");
    EXPECT_EQ(mapped_drive(0x82)->sector_size, 512u);
    EXPECT_EQ(mapped_drive(0x83), nullptr);

    // This second parse replaces the first map. A map name without a directory part adds no
    // prefix, so the path stays "a.img" and not "/a.img" or "./a.img".
    ASSERT_FALSE(parse_device_map("devices.map", "80 a.img\n"));
    EXPECT_EQ(mapped_drive(0x80)->path, "a.img");
}

// The file is read only up to one byte past the limit.
TEST(DeviceMap, FileOfAtMostOneMebibyte)
{
    std::filesystem::path path = scratch_path("device-map");
    const std::size_t limit = std::size_t{1} << 20;
    for (std::size_t size : {limit, limit + 1}) {
        {
            // The inner block closes the stream, so that all bytes are on disk before the size is
            // checked. Binary mode keeps each line feed one byte long on Windows too.
            std::ofstream out(path, std::ios::binary);
            // The fixed text takes 11 bytes: 9 for the first line, 1 for the # and 1 for the final
            // line feed. The filler is a comment, so size alone decides the outcome.
            out << "80 a.img\n#" << std::string(size - 11, 'x') << '\n';
        }
        ASSERT_EQ(std::filesystem::file_size(path), size);
        std::optional<MapError> error = load_device_map(path.string().c_str());
        EXPECT_EQ(!error, size == limit) << size;
        if (error) {
            EXPECT_EQ(error->line, 0);
            EXPECT_EQ(error->what, "larger than 1 MiB");
            // The first pass loaded a map with drive 80, so null here also shows that a failed
            // load drops the earlier map.
            EXPECT_EQ(mapped_drive(0x80), nullptr);
        }
    }
    std::filesystem::remove(path);
}

} // namespace
