/*
 * Checks which partition table structure, if any, a write to a disk would overlap. Small builders
 * fill in headers, labels and a ReadTables by hand, so no disk is read. expect_writes turns these
 * tables into places once with table_places, then asks overlapped_structure about one write after
 * another. The tests go from MBR, EBRs and labels on 512-byte sectors to 4096-byte sectors, then
 * to both copies of a GPT, with many rows just inside or outside a structure's edge.
 */
#include "mbr/table_places.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace
{

using TS = TableStructure;
constexpr auto NONE = std::nullopt;

// A header of a GPT copy: its own sector, its copy's, and its array of 128
// entries of 128 bytes (32 sectors of 512 bytes, 4 of 4096).
GptHeader header(std::uint64_t own, std::uint64_t other, std::uint64_t array, std::uint32_t size)
{
    GptHeader h;
    h.own_lba = own;
    h.other_lba = other;
    h.array_lba = array;
    h.entry_count = 128;
    h.entry_size = 128;
    h.sector_size = size;
    return h;
}

GptTable gpt(GptCopy copy, const GptHeader &h)
{
    // The entry array is left unfilled: the places expected below follow from the header's sectors
    // and counts.
    GptTable table;
    table.copy = copy;
    table.header = h;
    return table;
}

SliceLabel label(LabelKind kind, std::uint64_t unit)
{
    // The unit counts 512 bytes whatever the logical sector size, and the partitions keep their
    // default, since the expected places do not depend on them.
    SliceLabel l;
    l.kind = kind;
    l.label_unit = unit;
    return l;
}

// The tables of a disk of `sectors` logical sectors of `size` bytes.
ReadTables tables(std::size_t size, std::uint64_t sectors, const GptTable *gpt = nullptr,
                  const GptHeader *other = nullptr)
{
    // The GPT tests pass addresses of named locals, which live until their checks are done.
    ReadTables t;
    t.sector_size = size;
    t.sectors = sectors;
    t.gpt = gpt;
    t.other_gpt = other;
    return t;
}

struct Write {
    const char *title;
    std::uint64_t sector;
    std::size_t bytes;
    std::optional<TS> want;
};

void expect_writes(const ReadTables &tables, std::initializer_list<Write> writes)
{
    std::vector<TablePlace> places = table_places(tables);
    for (const Write &w : writes)
        EXPECT_EQ(overlapped_structure(places, w.sector, tables.sector_size, w.bytes), w.want)
            << w.title;
}

// On 512-byte sectors a label's unit and its logical sector have the same number. The Minix table
// is expected from byte 446 of its sector on, which a 512-byte write at 3000 reaches. A write of
// zero bytes touches nothing, even at the disklabel's own sector.
TEST(TablePlaces, MbrEbrsAndLabelsOn512ByteSectors)
{
    LogicalChain chain;
    chain.ebrs = {2048, 4096};
    const std::vector<LogicalChain> chains{chain};
    const std::vector<SliceLabel> labels{label(LabelKind::bsd, 1001), label(LabelKind::minix, 3000),
                                         label(LabelKind::solaris, 5001)};
    ReadTables disk = tables(512, 8000);
    disk.chains = chains;
    disk.labels = labels;
    expect_writes(disk, {{"sector 0", 0, 512, TS::mbr},
                         {"the first EBR", 2048, 512, TS::ebr},
                         {"the second EBR", 4096, 512, TS::ebr},
                         {"after an EBR", 2049, 512, NONE},
                         {"a BSD slice's boot block", 1000, 512, NONE},
                         {"its disklabel", 1001, 512, TS::bsd},
                         {"the Minix slice's first sector, its table", 3000, 512, TS::minix},
                         {"a Solaris VTOC", 5001, 512, TS::solaris},
                         {"nothing asked", 1001, 0, NONE}});
}

TEST(TablePlaces, ByBytesOn4096ByteSectors)
{
    // Labels lie in 512-byte units: the BSD disklabel at unit 1001 is byte 512
    // of logical sector 125; the Minix table at unit 3000 starts sector 375.
    const std::vector<SliceLabel> labels{label(LabelKind::bsd, 1001),
                                         label(LabelKind::minix, 3000)};
    LogicalChain chain;
    // EBRs count in logical sectors, unlike labels: this one is at byte 300 * 4096 = 1228800.
    chain.ebrs = {300};
    const std::vector<LogicalChain> chains{chain};
    ReadTables disk = tables(4096, 1000);
    disk.chains = chains;
    disk.labels = labels;
    // Sector 125 starts at byte 512000 and the disklabel at 1001 * 512 = 512512, so a 512-byte
    // write ends right before it. In the last row the sector times 4096 does not fit in 64 bits,
    // and the answer must still be no structure.
    expect_writes(disk, {{"the first 512 bytes of the sector that holds the label", 125, 512, NONE},
                         {"the whole sector", 125, 4096, TS::bsd},
                         {"the Minix table at byte 446", 375, 512, TS::minix},
                         {"the EBR's logical sector", 300, 512, TS::ebr},
                         {"no sector reaches past 64 bits",
                          std::numeric_limits<std::uint64_t>::max() / 16, 512, NONE}});
}

TEST(TablePlaces, BothCopiesOfAGuidPartitionTable)
{
    // 1000 sectors: headers at 1 and 999, arrays at 2..33 and 967..998.
    const GptTable primary = gpt(GptCopy::primary, header(1, 999, 2, 512));
    // With no second header given, the backup array is expected right before the backup header:
    // 999 - 32 = 967, so 966 is outside.
    expect_writes(tables(512, 1000, &primary),
                  {{"the protective MBR", 0, 512, TS::mbr},
                   {"the primary header", 1, 512, TS::gpt},
                   {"the primary array's last sector", 33, 512, TS::gpt},
                   {"the first usable sector", 34, 512, NONE},
                   {"before the backup array", 966, 512, NONE},
                   {"the backup array's first sector", 967, 512, TS::gpt},
                   {"the backup header", 999, 512, TS::gpt}});
    // The backup's own header says where its array lies.
    const GptHeader backup = header(999, 1, 900, 512);
    // The 32 sectors from 900 on end at 931, and the place worked out from the primary header no
    // longer counts.
    expect_writes(tables(512, 1000, &primary, &backup),
                  {{"the array the backup header names", 931, 512, TS::gpt},
                   {"where the backup array is not", 967, 512, NONE}});
    // The backup taken (a damaged primary): the primary array from LBA 2 on.
    const GptTable taken = gpt(GptCopy::backup, header(999, 1, 967, 512));
    expect_writes(tables(512, 1000, &taken), {{"the primary array", 2, 512, TS::gpt},
                                              {"the backup array", 998, 512, TS::gpt},
                                              {"between them", 500, 512, NONE}});
    // 4096-byte sectors: the header at byte 4096, the arrays in 4 sectors.
    const GptTable large = gpt(GptCopy::primary, header(1, 99, 2, 4096));
    // The primary array covers sectors 2 to 5 and the backup array 99 - 4 = 95 to 98.
    expect_writes(tables(4096, 100, &large), {{"the array's last sector", 5, 512, TS::gpt},
                                              {"the first usable sector", 6, 512, NONE},
                                              {"the backup array", 95, 512, TS::gpt}});
}

} // namespace
