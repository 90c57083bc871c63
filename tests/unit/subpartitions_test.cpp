/*
 * Tests how labels inside MBR slices are turned into numbered subpartitions: BSD disklabels,
 * Solaris and UnixWare VTOCs and Minix tables. The label tests build a sector byte by byte, place
 * it in a Disk at a 512-byte unit and make an MBR with table; read_slice_labels then reads through
 * disk.sectors(). Results are compared as rows whose starts count from the beginning of the drive,
 * even where the label counts from the slice. The last test checks kinds, titles and descriptions
 * without reading labels.
 */
#include "mbr/subpartitions.h"

#include "tables.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <tuple>
#include <vector>

namespace
{

// number, slot, type, start, size
using Want = std::tuple<int, int, int, std::uint64_t, std::uint64_t>;

// Turning the fields into tuples lets one comparison cover values, order and number of rows, and a
// failure prints both lists.
void expect_parts(const std::vector<Subpartition> &got, const std::vector<Want> &want)
{
    std::vector<Want> rows;
    for (const Subpartition &p : got)
        rows.emplace_back(p.number, p.slot, p.type, p.start, p.size);
    EXPECT_EQ(rows, want);
}

// The subpartitions of the one slice of an MBR, from 5 on.
std::vector<Subpartition> parts_of(Disk &disk, const Sector &mbr)
{
    std::vector<SliceLabel> labels = read_slice_labels(mbr, disk.sector_size, disk.sectors(), 5);
    EXPECT_LE(labels.size(), 1u);
    // No label at all counts as no subpartitions, so a case can expect an empty list whether the
    // label was refused or held nothing usable.
    return labels.empty() ? std::vector<Subpartition>{} : labels[0].partitions;
}

struct BsdPart {
    std::uint32_t size;
    std::uint32_t offset;
    std::uint8_t fstype;
};

// A BSD disklabel: the magic in its first field (and in d_magic2 unless
// told otherwise), the count and the partitions.
Sector bsd_label(const std::vector<BsdPart> &parts, std::uint16_t count, bool magic2 = true,
                 std::uint32_t magic = 0x82564557)
{
    Sector s{};
    put32(s, 0, magic);
    if (magic2)
        put32(s, 132, magic);
    // The count is given apart from the list, so a label can hold more partitions than it counts.
    // The case with c past the count relies on this.
    put16(s, 138, count);
    // Entries are 16 bytes apart. For c, which is entry 2, the size is at 148 + 32 = 180, the
    // offset at 184 and the type at 192.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        put32(s, 148 + 16 * i, parts[i].size);
        put32(s, 152 + 16 * i, parts[i].offset);
        s[160 + 16 * i] = parts[i].fstype;
    }
    return s;
}

// The slice of the cases: 1000 sectors from 1000 on, its label at 1001.
constexpr std::uint32_t SLICE = 1000;

// label is placed in a slice of type slice_type; an empty want means that no subpartition may come
// out.
struct LabelCase {
    const char *title;
    std::uint8_t slice_type;
    Sector label;
    std::vector<Want> want;
};

// The cases of a label at unit `at` of the slice.
void expect_labels(std::span<const LabelCase> cases, std::uint64_t at)
{
    for (const LabelCase &c : cases) {
        SCOPED_TRACE(c.title);
        // A new Disk for each case keeps the label of one case out of the next.
        Disk disk;
        disk.units[SLICE + at] = c.label;
        expect_parts(parts_of(disk, table({{c.slice_type, SLICE, SLICE}})), c.want);
    }
}

// Type and entry c decide what offsets count from. In a FreeBSD slice (A5) with c at offset 0 they
// count from the slice, and c is looked at even past the count. With c at the slice's start, or in
// NetBSD (A9) and OpenBSD (A6) slices, they count from the start of the drive, so an offset of 16
// lies before the slice and its entry is skipped.
TEST(BsdDisklabel, TakesWhatLinuxTakes)
{
    // In the first case a starts at 1000 + 16 = 1016. b has fstype 0 and c is the whole slice, so
    // both are skipped; d starts at 1400 and is number 6, right after a, because a skipped entry
    // uses up no number. In the third case the slice ends at 2000: 1900 + 200 goes past it, 1900 +
    // 100 just fits.
    const LabelCase cases[] = {
        {"FreeBSD with c at 0: relative starts; the whole slice and fstype 0 skipped",
         0xA5,
         bsd_label({{100, 16, 7}, {50, 200, 0}, {1000, 0, 1}, {300, 400, 1}}, 4),
         {{5, 0, 7, 1016, 100}, {6, 3, 1, 1400, 300}}},
        {"FreeBSD with c at the slice's start: absolute starts",
         0xA5,
         bsd_label({{100, 1016, 7}, {50, 200, 7}, {1000, 1000, 1}}, 3),
         {{5, 0, 7, 1016, 100}}},
        {"one that ends past the slice is skipped, one at its end taken",
         0xA5,
         bsd_label({{200, 900, 7}, {100, 900, 7}, {1000, 0, 0}}, 3),
         {{5, 1, 7, 1900, 100}}},
        {"NetBSD with c at 0: absolute starts",
         0xA9,
         bsd_label({{100, 1016, 7}, {100, 16, 7}, {1000, 0, 0}}, 3),
         {{5, 0, 7, 1016, 100}}},
        {"OpenBSD with c at 0: absolute starts",
         0xA6,
         bsd_label({{100, 1016, 7}, {1000, 0, 0}}, 2),
         {{5, 0, 7, 1016, 100}}},
        {"FreeBSD with c at 0 past the count: relative starts (libblkid needs a count of 3)",
         0xA5,
         bsd_label({{100, 16, 7}, {0, 0, 0}, {1000, 0, 0}}, 1),
         {{5, 0, 7, 1016, 100}}},
        {"only the first count partitions",
         0xA5,
         bsd_label({{100, 16, 7}, {100, 200, 7}, {1000, 0, 0}}, 1),
         {{5, 0, 7, 1016, 100}}},
        {"the second magic is not looked at, as in Linux and libblkid",
         0xA5,
         bsd_label({{100, 16, 7}, {1000, 0, 0}}, 2, false),
         {{5, 0, 7, 1016, 100}}},
        {"another magic: no subpartitions",
         0xA5,
         bsd_label({{100, 16, 7}, {1000, 0, 0}}, 2, true, 0x82564556),
         {}},
        {"size 0 inside the slice keeps its number",
         0xA5,
         bsd_label({{0, 16, 7}, {100, 200, 7}, {1000, 0, 0}}, 3),
         {{5, 0, 7, 1016, 0}, {6, 1, 7, 1200, 100}}},
    };
    // A BSD label stands in the second 512-byte unit of its slice, hence the 1.
    expect_labels(cases, 1);
}

// The 17 entries end at byte 148 + 17 * 16 = 420 and fit in the sector, so it is the limit that
// cuts the last one. Of the 16 left, c is the whole slice and is skipped: 15 remain, the last in
// slot 15.
TEST(BsdDisklabel, SixteenPartitionsAtMost)
{
    std::vector<BsdPart> parts;
    for (std::uint32_t i = 0; i < 17; ++i)
        parts.push_back({1, 10 + i, 7});
    parts[2] = {1000, 0, 0};
    Disk disk;
    disk.units[SLICE + 1] = bsd_label(parts, 17);
    const std::vector<Subpartition> got = parts_of(disk, table({{0xA5, SLICE, SLICE}}));
    ASSERT_EQ(got.size(), 15u);
    EXPECT_EQ(got.back().slot, 15);
}

// slot is the place in the table, so a test can fill slot 8 or 15 and leave gaps before it.
struct VtocSlice {
    std::uint8_t slot;
    std::uint16_t tag;
    std::uint32_t start;
    std::uint32_t size;
};

// Entries are 12 bytes long, with the tag at 0, the start at 4 and the size at 8; with a table at
// 72, slot 3 begins at 108. The sector is taken by value and returned, so a header written earlier
// is kept.
Sector vtoc_slices(Sector s, std::size_t at, const std::vector<VtocSlice> &slices)
{
    for (const VtocSlice &v : slices) {
        put16(s, at + 12 * v.slot, v.tag);
        put32(s, at + 12 * v.slot + 4, v.start);
        put32(s, at + 12 * v.slot + 8, v.size);
    }
    return s;
}

Sector solaris_vtoc(std::uint32_t version, std::uint16_t count,
                    const std::vector<VtocSlice> &slices)
{
    Sector s{};
    put32(s, 12, 0x600DDEEE);
    put32(s, 16, version);
    put16(s, 30, count);
    // Sixteen slices end at byte 72 + 16 * 12 = 264, so the larger table fits in the sector too.
    return vtoc_slices(s, 72, slices);
}

TEST(SolarisVtoc, EightSlicesOrSixteen)
{
    // Slice 3 of tag 5 is the whole slice; Linux takes it, libblkid does not.
    const std::vector<VtocSlice> slices = {
        {0, 2, 10, 100}, {1, 3, 200, 0}, {3, 5, 0, 1000}, {8, 4, 300, 10}};
    // The same slices are used with different headers. Slot 8 comes out only once the count is
    // above 8, at 1000 + 300 = 1300. Slot 1 has size 0 and uses up no number, so slot 3 follows
    // slot 0 as number 6.
    const LabelCase cases[] = {
        {"8 slices: relative starts, size 0 skipped",
         0x82,
         solaris_vtoc(1, 8, slices),
         {{5, 0, 2, 1010, 100}, {6, 3, 5, 1000, 1000}}},
        {"more than 8: 16",
         0xBF,
         solaris_vtoc(1, 9, slices),
         {{5, 0, 2, 1010, 100}, {6, 3, 5, 1000, 1000}, {7, 8, 4, 1300, 10}}},
        {"version 2: none", 0x82, solaris_vtoc(2, 8, slices), {}},
        {"no sanity word: none (a Linux swap partition)", 0x82, Sector{}, {}},
    };
    expect_labels(cases, 1);
}

TEST(UnixWareVtoc, SlicesOneToFifteenWithALabel)
{
    Sector label{};
    put32(label, 4, 0xCA5E600D);
    put32(label, 156, 0x600DDEEE);
    // Starts are absolute here: 1100 comes out as 1100. Slot 0 is left out, as is slot 1 with its
    // tag of 0. Slot 15 is taken although its size is 0 and its start of 5 lies before the slice,
    // so neither is a reason to skip.
    label = vtoc_slices(label, 216,
                        {{0, 5, 0, 5000}, {1, 0, 1100, 50}, {2, 4, 1100, 50}, {15, 1, 5, 0}});
    Disk disk;
    disk.units[SLICE + 29] = label;
    const Sector mbr = table({{0x63, SLICE, SLICE}});
    expect_parts(parts_of(disk, mbr), {{5, 2, 4, 1100, 50}, {6, 15, 1, 5, 0}});
    // The word at 4 is still right; losing the one at 156 is enough for the label to count as
    // none.
    put32(disk.units[SLICE + 29], 156, 0);
    expect_parts(parts_of(disk, mbr), {});
}

TEST(MinixTable, EntriesOfType81WhenTheFirstIs)
{
    const Sector mbr = table({{0x81, SLICE, SLICE}});
    Disk disk;
    // The entry of type 83 is skipped and uses up no number, while the one of size 0 is kept as
    // number 6. Starts are taken as absolute.
    disk.units[SLICE] = table({{0x81, 1002, 100}, {0x83, 1200, 10}, {0x81, 1300, 0}});
    expect_parts(parts_of(disk, mbr), {{5, 0, 0x81, 1002, 100}, {6, 2, 0x81, 1300, 0}});
    // The type of the first entry decides for the whole table, so the 81 behind it does not count.
    disk.units[SLICE] = table({{0x83, 1002, 100}, {0x81, 1200, 10}});
    expect_parts(parts_of(disk, mbr), {});
    disk.units[SLICE] = table({{0x81, 1002, 100}}, false);
    expect_parts(parts_of(disk, mbr), {});
}

// Slices in entry order, numbered on from where the caller is, up to 255;
// a slice of size 0 or whose label cannot be read gives none.
TEST(SliceLabels, NumberedOnInEntryOrder)
{
    Disk disk;
    disk.units[3001] = bsd_label({{10, 10, 7}, {10, 20, 7}, {1000, 0, 0}}, 3);
    disk.units[1000] = table({{0x81, 1002, 100}, {0x81, 1200, 10}});
    disk.units[5001] = bsd_label({{10, 10, 7}, {1000, 0, 0}}, 2);
    disk.unreadable = {7001};
    const Sector mbr =
        table({{0xA5, 3000, 1000}, {0x81, 1000, 1000}, {0xA5, 5000, 0}, {0xA5, 7000, 1000}});
    // Numbers run on across slices: 9 and 10 in the first, 11 and 12 in the second.
    std::vector<SliceLabel> labels = read_slice_labels(mbr, 512, disk.sectors(), 9);
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0].mbr_entry, 0);
    EXPECT_EQ(labels[0].kind, LabelKind::bsd);
    expect_parts(labels[0].partitions, {{9, 0, 7, 3010, 10}, {10, 1, 7, 3020, 10}});
    EXPECT_EQ(labels[1].mbr_entry, 1);
    EXPECT_EQ(labels[1].kind, LabelKind::minix);
    expect_parts(labels[1].partitions, {{11, 0, 0x81, 1002, 100}, {12, 1, 0x81, 1200, 10}});
    // 3001 comes before 1000 because entry order counts, not the place on the drive. The slice of
    // size 0 is passed over without reading 5001, although a good label is there; 7001 is tried
    // and fails.
    EXPECT_EQ(disk.reads, (std::vector<std::uint64_t>{3001, 1000, 7001}));

    // From 254 on two numbers are left. The first slice takes both, and the Minix slice, with none
    // to give out, is not listed at all.
    labels = read_slice_labels(mbr, 512, disk.sectors(), 254);
    ASSERT_EQ(labels.size(), 1u);
    expect_parts(labels[0].partitions, {{254, 0, 7, 3010, 10}, {255, 1, 7, 3020, 10}});
}

// Linux reads labels and offsets in 512-byte units on any drive: on 4096-byte
// sectors the label of a slice at sector 100 is at byte 512 of that sector.
TEST(SliceLabels, UnitsOf512BytesOnLargerSectors)
{
    Disk disk;
    disk.sector_size = 4096;
    // Sector 100 of 4096 bytes is unit 100 * 8 = 800, so the label is at 801. The offsets count
    // from unit 800: 8 becomes 808 and 89 becomes 889.
    disk.units[801] = bsd_label({{80, 8, 7}, {8, 89, 7}, {800, 0, 0}}, 3);
    std::vector<SliceLabel> labels =
        read_slice_labels(table({{0xA5, 100, 100}}), 4096, disk.sectors(), 5);
    // Unit 801 lies in logical sector 801 / 8 = 100, rounded down, and one read is enough.
    EXPECT_EQ(disk.reads, std::vector<std::uint64_t>{100});
    ASSERT_EQ(labels.size(), 1u);
    expect_parts(labels[0].partitions, {{5, 0, 7, 808, 80}, {6, 1, 7, 889, 8}});
    // Unit 808 is sector 101 and 80 units are 10 sectors, both without remainder. Unit 889 is no
    // multiple of 8, so the second partition has no extent in 4096-byte sectors, though it has one
    // in sectors of 512.
    const std::optional<SectorExtent> whole = logical_extent(labels[0].partitions[0], 4096);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->first, 101u);
    EXPECT_EQ(whole->total, 10u);
    EXPECT_FALSE(logical_extent(labels[0].partitions[1], 4096));
    EXPECT_TRUE(logical_extent(labels[0].partitions[1], 512));
}

TEST(SliceLabels, KindsTitlesAndDescriptions)
{
    for (const std::uint8_t type : {std::uint8_t{0xA5}, std::uint8_t{0xA6}, std::uint8_t{0xA9}})
        EXPECT_EQ(label_kind(type), LabelKind::bsd);
    EXPECT_EQ(label_kind(0x82), LabelKind::solaris);
    EXPECT_EQ(label_kind(0xBF), LabelKind::solaris);
    EXPECT_EQ(label_kind(0x63), LabelKind::unixware);
    EXPECT_EQ(label_kind(0x81), LabelKind::minix);
    EXPECT_EQ(label_kind(0x83), std::nullopt);
    EXPECT_EQ(label_kind(0x05), std::nullopt);

    EXPECT_TRUE(has_label_entry(table({{0x83, 1, 1}, {0xA5, 10, 10}})));
    // An entry of a label type counts only with a size above 0, in line with read_slice_labels,
    // which passes over empty slices.
    EXPECT_FALSE(has_label_entry(table({{0x83, 1, 1}, {0xA5, 10, 0}})));

    EXPECT_STREQ(label_title(LabelKind::bsd), "BSD disklabel");
    EXPECT_STREQ(label_title(LabelKind::solaris), "Solaris VTOC");
    EXPECT_STREQ(label_title(LabelKind::unixware), "UnixWare VTOC");
    EXPECT_STREQ(label_title(LabelKind::minix), "Minix table");
    // BSD slots are shown as letters: 0 is a, 3 is d, 15 is p. An fstype without a name here, such
    // as 255, is printed as a number, and the subpartition's own number 5 is not part of the text.
    EXPECT_EQ(subpartition_description(LabelKind::bsd, {5, 0, 7, 0, 0}),
              "BSD partition a, fstype 4.2BSD");
    EXPECT_EQ(subpartition_description(LabelKind::bsd, {5, 15, 1, 0, 0}),
              "BSD partition p, fstype swap");
    EXPECT_EQ(subpartition_description(LabelKind::bsd, {5, 3, 255, 0, 0}),
              "BSD partition d, fstype 255");
    EXPECT_EQ(subpartition_description(LabelKind::solaris, {5, 0, 2, 0, 0}), "Solaris slice 0");
    EXPECT_EQ(subpartition_description(LabelKind::unixware, {5, 15, 0xFFFF, 0, 0}),
              "UnixWare slice 15");
    // The type is shown in decimal with the hex form in brackets: 0x81 is 129.
    EXPECT_EQ(subpartition_description(LabelKind::minix, {5, 0, 0x81, 0, 0}),
              "Minix subpartition, System=129(81)");
}

} // namespace
