#include "mbr/table_kinds.h"

#include "cli/partitions.h"
#include "mbr/guid.h"
#include "mbr/numbered_partitions.h"
#include "mbr/table_places.h"
#include "mbr/type_names.h"
#include "tables.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace
{

// The ids are kelmo --json's "table" values, which scripts read.
TEST(TableKinds, EachKindOnceWithItsStableId)
{
    const std::vector<std::pair<TableKind, std::string>> want = {
        {TableKind::mbr, "mbr"},         {TableKind::ebr, "ebr"},
        {TableKind::gpt, "gpt"},         {TableKind::bsd, "bsd"},
        {TableKind::solaris, "solaris"}, {TableKind::unixware, "unixware"},
        {TableKind::minix, "minix"}};
    std::vector<std::pair<TableKind, std::string>> rows;
    for (const TableFormat *kind : table_kinds()) {
        rows.emplace_back(kind->kind, kind->id);
        EXPECT_EQ(&table_format(kind->kind), kind) << kind->id;
        // A label kind is read by its label; any other numbers, places and
        // views its own partitions.
        if (kind->label != nullptr) {
            EXPECT_EQ(kind->numbering, Numbering::labels) << kind->id;
            EXPECT_TRUE(kind->label->read && kind->label->describe) << kind->id;
            EXPECT_FALSE(kind->number || kind->places || kind->system_view) << kind->id;
        } else {
            EXPECT_TRUE(kind->number && kind->places && kind->system_view) << kind->id;
        }
    }
    EXPECT_EQ(rows, want);
}

// Each label's structure lies where its kind says in the unit that holds
// it: a BSD disklabel's and a VTOC's whole unit, a Minix table's entries and
// 55 AA.
TEST(TableKinds, EachLabelGuardsItsStructure)
{
    const std::pair<TableKind, std::uint64_t> units[] = {{TableKind::bsd, 1001},
                                                         {TableKind::solaris, 2001},
                                                         {TableKind::unixware, 3029},
                                                         {TableKind::minix, 4000}};
    std::vector<SliceLabel> labels;
    for (const auto &[kind, unit] : units)
        labels.push_back({.mbr_entry = 0, .kind = kind, .partitions = {}, .label_unit = unit});
    ReadTables tables;
    tables.labels = labels;
    std::vector<std::tuple<TableKind, std::uint64_t, std::uint64_t>> places;
    for (const TablePlace &p : table_places(tables))
        places.emplace_back(p.what, p.first, p.bytes);
    const std::vector<std::tuple<TableKind, std::uint64_t, std::uint64_t>> want = {
        {TableKind::mbr, 0, 512},
        {TableKind::bsd, 1001 * 512, 512},
        {TableKind::solaris, 2001 * 512, 512},
        {TableKind::unixware, 3029 * 512, 512},
        {TableKind::minix, 4000 * 512 + 446, 66}};
    EXPECT_EQ(places, want);
}

struct Numbered {
    TableKind kind;
    int number;
    std::uint64_t first;
    std::uint64_t sectors;
    std::uint8_t system;
    std::uint8_t slice;
    std::string type;

    bool operator==(const Numbered &) const = default;
};

std::vector<Numbered> rows_of(const std::vector<NumberedPartition> &partitions)
{
    std::vector<Numbered> rows;
    rows.reserve(partitions.size());
    for (const NumberedPartition &p : partitions)
        rows.push_back({p.kind, p.number, p.first, p.sectors, p.system, p.slice, p.type});
    return rows;
}

void PrintTo(const Numbered &n, std::ostream *out)
{
    *out << table_format(n.kind).id << ' ' << n.number << ' ' << n.first << '+' << n.sectors
         << " system " << int{n.system} << " slice " << int{n.slice} << " '" << n.type << "'";
}

// The type names of the cases, set for one test and put back.
class NumberedPartitions : public testing::Test
{
  protected:
    std::array<TypeNameEntry, 256> saved = type_names;

    void SetUp() override
    {
        type_names[0x07] = {"NTFS", ""};
        type_names[0x81] = {"Minix", ""};
        type_names[0x83] = {"Linux", ""};
    }
    void TearDown() override { type_names = saved; }
};

// Each kind numbers its own: the four entries, the logical partitions from
// 5, the subpartitions on, label by label; type names only where a kind's
// types are MBR system ids (a BSD fstype 7 is no NTFS).
TEST_F(NumberedPartitions, EachKindInItsPlace)
{
    const Sector mbr = table(
        {{0x83, 2048, 1000, 0x80}, {0x05, 4096, 4000}, {0xA5, 10000, 2000}, {0x81, 20000, 100}});
    LogicalChain chain;
    const Sector ebr = table({{0x83, 63, 500}});
    chain.partitions.push_back(
        {.entry = {}, .first_sector = 4096 + 63, .size = 500, .ebr_sector = 4096, .ebr_entry = 0});
    std::copy_n(ebr.begin() + 446, 16, chain.partitions[0].entry.begin());
    DrivePartitions tables;
    tables.chains = {chain};
    tables.labels = {{.mbr_entry = 2,
                      .kind = TableKind::bsd,
                      .partitions = {{6, 0, 7, 10016, 100}, {7, 1, 1, 10200, 50}},
                      .label_unit = 10001},
                     {.mbr_entry = 3,
                      .kind = TableKind::minix,
                      .partitions = {{8, 0, 0x81, 20002, 50}},
                      .label_unit = 20000}};
    const std::vector<NumberedPartition> numbered = numbered_partitions(mbr, tables);
    EXPECT_EQ(rows_of(numbered), (std::vector<Numbered>{
                                     {TableKind::mbr, 1, 2048, 1000, 0x83, 0, "Linux"},
                                     {TableKind::mbr, 2, 4096, 4000, 0x05, 0, ""},
                                     {TableKind::mbr, 3, 10000, 2000, 0xA5, 0, ""},
                                     {TableKind::mbr, 4, 20000, 100, 0x81, 0, "Minix"},
                                     {TableKind::ebr, 5, 4159, 500, 0x83, 0, "Linux"},
                                     {TableKind::bsd, 6, 10016, 100, 0, 2, ""},
                                     {TableKind::bsd, 7, 10200, 50, 0, 2, ""},
                                     {TableKind::minix, 8, 20002, 50, 0x81, 3, "Minix"},
                                 }));
    EXPECT_EQ(numbered[4].ebr_sector, std::optional<std::uint64_t>(4096));
    EXPECT_EQ(partition_ranges(numbered), "1-4, 5, 6-7, 8");
    // What each first sector is in the tables: an extended entry's its first EBR.
    EXPECT_EQ(table_at_start(numbered[1]), TableKind::ebr);
    EXPECT_EQ(table_at_start(numbered[0]), std::nullopt);
    EXPECT_EQ(table_at_start(numbered[4]), std::nullopt);

    // On 4096-byte sectors a subpartition that starts inside one has no number.
    tables.sector_size = 4096;
    tables.labels[0].partitions = {{6, 0, 7, 10016, 96}, {7, 1, 1, 10020, 8}};
    const std::vector<NumberedPartition> large = numbered_partitions(mbr, tables);
    ASSERT_EQ(large.size(), 6u);
    EXPECT_EQ(rows_of(large)[5], (Numbered{TableKind::bsd, 6, 1252, 12, 0, 2, ""}));
}

// Sector 0's entries, a protective MBR's too, are numbered by none where a
// GUID partition table is; an unused one names the MBR when it starts at 0.
TEST_F(NumberedPartitions, AGuidPartitionTableStandsAlone)
{
    const Sector mbr = table({{0xEE, 1, 199}});
    DrivePartitions tables;
    GptTable &gpt = tables.gpt.emplace();
    gpt.copy = GptCopy::primary;
    gpt.header.entry_count = 4;
    gpt.header.entry_size = 128;
    gpt.array.assign(std::size_t{4} * 128, 0);
    const Guid type = *parse_guid("0FC63DAF-8483-4772-8E79-3D69D8477DE4");
    std::copy(type.begin(), type.end(), gpt.array.begin() + std::ptrdiff_t{128} * 2);
    gpt.array[128 * 2 + 32] = 34;
    gpt.array[128 * 2 + 40] = 99;
    const std::vector<NumberedPartition> numbered = numbered_partitions(mbr, tables);
    EXPECT_EQ(rows_of(numbered), (std::vector<Numbered>{{TableKind::gpt, 3, 34, 66, 0, 0, ""}}));

    const std::vector<NumberedPartition> entries = sector_0_entries(mbr);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_FALSE(is_unused_entry(entries[0]));
    EXPECT_TRUE(is_empty_entry(entries[1]));
    EXPECT_TRUE(names_sector_0(entries[1]));
    EXPECT_EQ(table_at_start(entries[1]), TableKind::mbr);
    // An entry of type 00 elsewhere is unused, but not empty.
    const NumberedPartition elsewhere = sector_0_entries(table({{0x00, 50, 10}}))[0];
    EXPECT_TRUE(is_unused_entry(elsewhere));
    EXPECT_FALSE(is_empty_entry(elsewhere));
    EXPECT_FALSE(names_sector_0(elsewhere));
    // Only the MBR's table numbers its unused entries: a GPT entry has no system id.
    EXPECT_FALSE(is_unused_entry(numbered[0]));
}

} // namespace
