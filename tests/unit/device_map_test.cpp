#include "device_map.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct MapCase {
    const char *title;
    std::string text;
    int error_line; // 0: the map is taken
    std::string error;
};

const MapCase CASES[] = {
    {"comments, blank lines, CRLF and trailing blanks",
     "# map\r\n\r\n  \t\n  # indented\n80 a.img \t\r\n", 0, ""},
    {"0x prefix and sector size", "0x81/4096 b.img\n0/512 fd.img\n", 0, ""},
    {"blanks inside a path", "82   my disk image.img\n", 0, ""},
    {"no hex number", "\n80 a\nzz b\n", 3, "not a drive number: 'zz'"},
    {"letters after the number", "80x a\n", 1, "not a drive number: '80x'"},
    {"above FF", "100 a\n", 1, "drive number above FF: '100'"},
    {"listed twice", "80 a\n0x80 b\n", 2, "drive 80 listed twice (first on line 1)"},
    {"no path", "80 \n", 1, "no path for drive 80"},
    {"size not a power of two", "80/1000 a\n", 1,
     "bad sector size '1000' (a power of two from 512 to 65536)"},
    {"size too large", "80/131072 a\n", 1,
     "bad sector size '131072' (a power of two from 512 to 65536)"},
    {"size too small", "80/256 a\n", 1, "bad sector size '256' (a power of two from 512 to 65536)"},
};

TEST(DeviceMap, TakesOrRefusesLines)
{
    for (const MapCase &c : CASES) {
        MapError error;
        bool taken = parse_device_map("dir/devices.map", c.text, error);
        EXPECT_EQ(taken, c.error_line == 0) << c.title;
        EXPECT_EQ(device_map_in_use(), taken) << c.title;
        if (!taken) {
            EXPECT_EQ(error.line, c.error_line) << c.title;
            EXPECT_EQ(error.what, c.error) << c.title;
            EXPECT_EQ(mapped_drive(0x80), nullptr) << c.title;
        }
    }
}

TEST(DeviceMap, PathsAreTakenFromTheMapsDirectory)
{
    MapError error;
    ASSERT_TRUE(parse_device_map("dir/devices.map",
                                 "80 a.img\n81/4096 /abs/b img  \n0 sub/fd0.img\r\n", error));
    ASSERT_NE(mapped_drive(0x80), nullptr);
    EXPECT_EQ(mapped_drive(0x80)->path, "dir/a.img");
    EXPECT_EQ(mapped_drive(0x80)->sector_size, 0u);
    EXPECT_EQ(mapped_drive(0x81)->path, "/abs/b img");
    EXPECT_EQ(mapped_drive(0x81)->sector_size, 4096u);
    EXPECT_EQ(mapped_drive(0x00)->path, "dir/sub/fd0.img");
    EXPECT_EQ(mapped_drive(0x82), nullptr);

    ASSERT_TRUE(parse_device_map("devices.map", "80 a.img\n", error));
    EXPECT_EQ(mapped_drive(0x80)->path, "a.img");
}

} // namespace
