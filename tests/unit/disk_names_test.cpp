/*
 * Checks the order in which disk names are listed and which names count as physical disks.
 */
#include "device/disk_names.h"

#include <gtest/gtest.h>

namespace
{

TEST(DiskNames, SortInNaturalOrder)
{
    std::vector<std::string> names = {"sdaa", "nvme10n1", "sdb",     "vda", "nvme1n1",
                                      "sdz",  "sda",      "nvme0n1", "hda", "nvme2n1"};
    sort_disk_names(names);
    // The leading letters go by length, then alphabetically: three-letter vda precedes nvme, and
    // nvme precedes sdaa. Numbers go by value, so 2 comes before 10.
    const std::vector<std::string> expected = {"hda",     "sda",     "sdb",     "sdz",      "vda",
                                               "nvme0n1", "nvme1n1", "nvme2n1", "nvme10n1", "sdaa"};
    EXPECT_EQ(names, expected);
}

TEST(DiskNames, LeaveOutFloppiesAndOpticalDrives)
{
    EXPECT_TRUE(is_physical_disk_name("sda"));
    EXPECT_TRUE(is_physical_disk_name("nvme0n1"));
    EXPECT_FALSE(is_physical_disk_name("fd0"));
    EXPECT_FALSE(is_physical_disk_name("sr0"));
    EXPECT_FALSE(is_physical_disk_name("."));
    EXPECT_FALSE(is_physical_disk_name(".."));
}

} // namespace
