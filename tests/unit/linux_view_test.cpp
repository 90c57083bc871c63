#include "mbr/linux_view.h"

#include "mbr/guid.h"
#include "tables.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace
{

// number, start, size
using Parts = std::vector<std::tuple<int, std::uint64_t, std::uint64_t>>;

void expect_view(const std::vector<SystemPartition> &got, const Parts &want)
{
    Parts rows;
    for (const SystemPartition &p : got)
        rows.emplace_back(p.number, p.start, p.size);
    EXPECT_EQ(rows, want);
}

std::vector<SystemPartition> view_of(Disk &disk, const Sector &mbr, const GptTable *gpt = nullptr,
                                     std::optional<std::uint64_t> disk_sectors = std::nullopt)
{
    return system_partitions(mbr, disk.sector_size, disk.sectors(), gpt, disk_sectors);
}

// A primary entry of each kind Linux takes, with logical partitions and a
// FreeBSD slice whose label gives a partition of size 0 (number 6, no
// partition) and one more.
TEST(SystemView, PrimaryLogicalAndSubpartitions)
{
    Disk disk;
    disk.units[8192] = table({{0x83, 2048, 1024}, {0x05, 2048, 2048}});
    disk.units[10240] = table({{0x82, 63, 100}});
    Sector label{};
    put32(label, 0, 0x82564557);
    put16(label, 138, 3);
    put32(label, 148, 0); // a: size 0
    put32(label, 152, 16);
    label[160] = 7;
    put32(label, 164, 100); // b
    put32(label, 168, 200);
    label[176] = 1;
    disk.units[20001] = label;
    const Sector mbr = table(
        {{0x83, 2048, 2048, 0x80}, {0x05, 8192, 4096}, {0xA5, 20000, 1000}, {0x00, 5000, 10}});
    expect_view(view_of(disk, mbr), {{1, 2048, 2048},
                                     {2, 8192, 2},
                                     {3, 20000, 1000},
                                     {4, 5000, 10},
                                     {5, 10240, 1024},
                                     {6, 10303, 100},
                                     {8, 20200, 100}});
}

TEST(SystemView, NoneForWhatLinuxRefuses)
{
    Disk disk;
    struct {
        const char *title;
        Sector mbr;
    } const cases[] = {
        {"a boot flag of 01", table({{0x83, 2048, 2048, 0x01}})},
        {"a boot flag of 81 in entry 3", table({{0x83, 2048, 2048}, {}, {}, {0, 0, 0, 0x81}})},
        {"no 55 AA", table({{0x83, 2048, 2048}}, false)},
        {"an EE entry without a GUID partition table", table({{0xEE, 1, 0xFFFFFFFF}})},
        {"an EE entry beside others", table({{0x83, 2048, 2048}, {0xEE, 1, 100}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        expect_view(view_of(disk, c.mbr), {});
    }
    EXPECT_TRUE(disk.reads.empty());
}

// Linux keeps an extended entry clear of file systems but leaves room for a
// boot loader: 2 units, or one logical sector where that is larger; the
// logical partitions on 4096-byte sectors come in units too.
TEST(SystemView, ExtendedEntryAndLogicalSectors)
{
    Disk small;
    small.units[100] = table({{0x83, 1, 9}});
    expect_view(view_of(small, table({{0x0F, 100, 1}, {0x85, 200, 50}})),
                {{1, 100, 1}, {2, 200, 2}, {5, 101, 9}});

    Disk big;
    big.sector_size = 4096;
    big.units[1024 * 8] = table({{0x83, 256, 128}});
    expect_view(view_of(big, table({{0x83, 256, 256}, {0x05, 1024, 512}})),
                {{1, 2048, 2048}, {2, 8192, 8}, {5, (1024 + 256) * 8, 1024}});
    EXPECT_EQ(big.reads, std::vector<std::uint64_t>{1024});
}

// A table as read_gpt gives it: entries 1 and 3 used, 4 ends past a disk of
// 200 sectors.
GptTable gpt_table()
{
    GptTable table;
    table.copy = GptCopy::primary;
    table.header.entry_count = 4;
    table.header.entry_size = 128;
    table.array.assign(4 * 128, 0);
    const Guid type = *parse_guid("0FC63DAF-8483-4772-8E79-3D69D8477DE4");
    auto put = [&](std::size_t i, std::uint64_t first, std::uint64_t last) {
        std::copy(type.begin(), type.end(),
                  table.array.begin() + static_cast<std::ptrdiff_t>(128 * i));
        for (std::size_t b = 0; b < 8; ++b) {
            table.array[128 * i + 32 + b] = static_cast<std::uint8_t>(first >> (8 * b));
            table.array[128 * i + 40 + b] = static_cast<std::uint8_t>(last >> (8 * b));
        }
    };
    put(0, 34, 49);
    put(2, 50, 69);
    put(3, 150, 200);
    return table;
}

TEST(SystemView, GuidPartitionTableBehindAnEeEntryAtSector1)
{
    const GptTable gpt = gpt_table();
    Disk disk;
    const Parts entries{{1, 34, 16}, {3, 50, 20}};
    // Linux's GPT parser comes before the MBR's, which would refuse boot flag 01.
    expect_view(view_of(disk, table({{0xEE, 1, 199}}), &gpt, 200), entries);
    expect_view(view_of(disk, table({{0xEE, 1, 33}, {0x0C, 50, 20, 0x01}}), &gpt, 200), entries);
    expect_view(view_of(disk, table({{0x0C, 50, 20}, {0xEE, 1, 33}}), &gpt),
                {{1, 34, 16}, {3, 50, 20}, {4, 150, 51}});
    expect_view(view_of(disk, table({{0xEE, 2, 199}}), &gpt, 200), {});
    GptTable bad = gpt;
    bad.copy.reset();
    expect_view(view_of(disk, table({{0xEE, 1, 199}}), &bad, 200), {});
    bad = gpt;
    bad.header.entry_size = 256;
    bad.header.entry_count = 2;
    expect_view(view_of(disk, table({{0xEE, 1, 199}}), &bad, 200), {});

    Disk big;
    big.sector_size = 4096;
    expect_view(view_of(big, table({{0xEE, 1, 199}}), &gpt, 200),
                {{1, 34 * 8, 16 * 8}, {3, 50 * 8, 20 * 8}});
    EXPECT_TRUE(disk.reads.empty());
}

} // namespace
