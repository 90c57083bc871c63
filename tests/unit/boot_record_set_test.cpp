/*
 * Checks which runs of sectors make up a disk's set of boot records, and the text that tells two
 * readings of one record apart. The plan tests fill a PlanDisk with tables and partitions, then
 * with a gap whose size set_gap derives from them, and compare the result of plan_boot_record_set
 * as Rows, order included. The compare tests need no disk: they build an image, change a copy of
 * it or build a second one, and match the lines that words draws from compare_records. Sector size
 * and tables have to be set before the steps that read them, namely add and fill_gap.
 */
#include "mbr/boot_record_set.h"

#include "tables.h"
#include "volumes.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>

namespace
{

// Both texts have to parse, as the optional is dereferenced without a check.
const Guid BIOS_BOOT = *parse_guid(BIOS_BOOT_TYPE);
const Guid ESP = *parse_guid("C12A7328-F81F-11D2-BA4B-00A0C93EC93B");

// The numeric part of a SetRecord, so that whole plans compare with one ==. Names and members are
// left out and are checked separately where they matter.
struct Row {
    RecordKind kind;
    std::uint64_t first;
    std::uint64_t sectors;
    // 0 marks a record that belongs to no partition, such as the MBR or the gap.
    int partition = 0;
    bool operator==(const Row &) const = default;
};

// Lives in Row's own namespace so that GoogleTest finds it and prints readable rows when a
// comparison fails.
std::ostream &operator<<(std::ostream &out, const Row &r)
{
    return out << record_kind_id(r.kind) << " " << r.first << "+" << r.sectors << " p"
               << r.partition;
}

// Keeps the plan's order, so a comparison of rows also fixes the order of the records.
std::vector<Row> rows(const std::vector<SetRecord> &records)
{
    std::vector<Row> out;
    for (const SetRecord &r : records)
        out.push_back({r.kind, r.first, r.sectors, r.partition});
    return out;
}

// The disk under a plan: partitions and the volumes behind them, kept alive
// for the spans the plan reads.
struct PlanDisk {
    // Holds spans into volumes and gap below. A copied PlanDisk would still point into the
    // original's bytes.
    SetDisk disk;
    // A list leaves its elements where they are when another is added, so the spans of earlier
    // partitions stay valid.
    std::list<Volume> volumes;
    Bytes gap;

    // Partitions go into the disk in call order, and the number is taken as given. The tests use
    // that to build disks that contradict themselves.
    void add(int number, std::uint64_t first, std::uint64_t sectors, std::uint8_t system,
             std::optional<Volume> volume = std::nullopt, std::optional<Guid> type = std::nullopt)
    {
        SetPartition p;
        p.number = number;
        p.first = first;
        p.sectors = sectors;
        p.system = system;
        p.gpt_type = type;
        // Without a volume one zeroed sector stands behind the partition. Its size comes from the
        // disk, so sector_size must be set before the first add.
        if (!volume)
            volume = Volume{disk.sector_size, Bytes(disk.sector_size)};
        // The volume moves into the list first; start and record are then taken from the element
        // that stays, not from the parameter.
        volumes.push_back(std::move(*volume));
        p.start = volumes.back().start();
        p.record = read_boot_record(p.start);
        disk.partitions.push_back(p);
    }
    // Call it after the tables and partitions are in place, since set_gap works out the size from
    // them. A disk without a gap fails the test here.
    void fill_gap(bool nonzero)
    {
        const std::optional<SectorRun> run = set_gap(disk);
        ASSERT_TRUE(run);
        // assign may move the buffer, so disk.gap is set again below on each call.
        gap.assign(run->sectors * disk.sector_size, 0);
        // A single byte in the middle is enough to make the gap count as used.
        if (nonzero)
            gap[gap.size() / 2] = 1;
        disk.gap = gap;
    }
    // A volume of the whole partition, sectors counted in the disk's sectors.
    std::uint64_t sectors_of(const Volume &v) const { return v.bytes.size() / disk.sector_size; }
};

// A header that passed its check, with entries of 128 bytes. The count sets the array's length:
// 128 entries fill 32 sectors of 512 bytes or 4 of 4096, and 4 entries fill one sector of 512.
GptHeaderCheck good_header(std::uint64_t own, std::uint64_t other, std::uint64_t array,
                           std::uint32_t count, std::uint32_t sector_size)
{
    GptHeaderCheck check;
    check.fault = GptFault::none;
    check.header.own_lba = own;
    check.header.other_lba = other;
    check.header.array_lba = array;
    check.header.entry_count = count;
    check.header.entry_size = 128;
    check.header.sector_size = sector_size;
    return check;
}

void expect_disjoint(const std::vector<SetRecord> &records, std::uint64_t disk_sectors)
{
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_GT(records[i].sectors, 0u) << records[i].name;
        EXPECT_LE(records[i].first + records[i].sectors, disk_sectors) << records[i].name;
        // Looking only at earlier records covers each pair once. Two runs are apart when one
        // starts at or after the end of the other.
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_TRUE(records[i].first >= records[j].first + records[j].sectors ||
                        records[j].first >= records[i].first + records[i].sectors)
                << records[i].name << " and " << records[j].name;
    }
}

// An MBR disk of 512-byte sectors: FAT32, NTFS, an extended partition with an
// EBR that only links on, exFAT and an ext4-like partition with zeros in
// sector 0; boot code in the gap.
PlanDisk mbr_disk()
{
    PlanDisk d;
    d.disk.sectors = 200000;
    d.disk.mbr = table({{0x0C, 2048, 2048}, {0x07, 4096, 256}, {0x05, 8192, 100000}});
    // Absolute sectors. The partitions of the first and third EBR start 2048 sectors after them,
    // at 10240 and 32048; the EBR at 20000 has none.
    d.disk.ebrs = {8192, 20000, 30000};
    d.add(1, 2048, 2048, 0x0C, fat32_volume({}));
    d.add(2, 4096, 256, 0x07, ntfs_volume(512, 256, 4096));
    // The extended partition itself holds no boot code, so no boot record is expected for number
    // 3.
    d.add(3, 8192, 100000, 0x05);
    d.add(5, 10240, 256, 0x07, exfat_volume(512, 256, 10240));
    // Sector 0 is all zeros, yet its one sector is still expected as a record, unlike a gap of
    // zeros.
    d.add(6, 32048, 1000, 0x83);
    return d;
}

} // namespace

TEST(BootRecordSet, MbrDiskEveryRecordWithItsNameAndMember)
{
    PlanDisk d = mbr_disk();
    d.fill_gap(true);
    const std::vector<SetRecord> records = plan_boot_record_set(d.disk);
    // The MBR comes first, then the EBRs, the gap and the partitions by number, not by sector.
    // Copies lie where their file system puts them: FAT32 at 2048 + 6, NTFS in the last sector at
    // 4096 + 255, exFAT at 10240 + 12. Members start with the first sector padded to 20 digits,
    // enough for any 64-bit number, so sorting them by name sorts them by place.
    const struct {
        Row row;
        const char *name;
        const char *member;
    } want[] = {
        {{RecordKind::mbr, 0, 1}, "the MBR", "00000000000000000000-mbr.bin"},
        {{RecordKind::ebr, 8192, 1}, "EBR at sector 8192", "00000000000000008192-ebr.bin"},
        {{RecordKind::ebr, 20000, 1}, "EBR at sector 20000", "00000000000000020000-ebr.bin"},
        {{RecordKind::ebr, 30000, 1}, "EBR at sector 30000", "00000000000000030000-ebr.bin"},
        {{RecordKind::gap, 1, 2047},
         "the gap after the MBR, sectors 1-2047",
         "00000000000000000001-gap.bin"},
        {{RecordKind::boot_code, 2048, 3, 1},
         "partition 1's boot code",
         "00000000000000002048-p1-boot.bin"},
        {{RecordKind::boot_copy, 2054, 3, 1},
         "partition 1's backup boot sector",
         "00000000000000002054-p1-backup.bin"},
        {{RecordKind::boot_code, 4096, 16, 2},
         "partition 2's boot code",
         "00000000000000004096-p2-boot.bin"},
        {{RecordKind::boot_copy, 4351, 1, 2},
         "partition 2's backup boot sector",
         "00000000000000004351-p2-backup.bin"},
        {{RecordKind::boot_code, 10240, 12, 5},
         "partition 5's boot code",
         "00000000000000010240-p5-boot.bin"},
        {{RecordKind::boot_copy, 10252, 12, 5},
         "partition 5's backup boot region",
         "00000000000000010252-p5-backup.bin"},
        {{RecordKind::boot_code, 32048, 1, 6},
         "partition 6's boot code",
         "00000000000000032048-p6-boot.bin"},
    };
    // Stops the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(records.size(), std::size(want));
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(rows({records[i]})[0], want[i].row);
        EXPECT_EQ(records[i].name, want[i].name);
        EXPECT_EQ(records[i].member, want[i].member);
    }

    // A gap of zeros is no record; nor is one that was not read.
    d.fill_gap(false);
    // Only the gap's record may go; the zeroed boot sector of partition 6 has to stay in the plan.
    EXPECT_EQ(plan_boot_record_set(d.disk).size(), records.size() - 1);
    // An empty span stands for a gap that was not read.
    d.disk.gap = {};
    EXPECT_EQ(plan_boot_record_set(d.disk).size(), records.size() - 1);
}

// 4096-byte logical sectors: the file systems' own sectors of 4096 bytes
// give the same sector numbers; of 512 bytes, a copy that shares a logical
// sector with the code becomes part of the code's record.
TEST(BootRecordSet, LargeSectors)
{
    PlanDisk d;
    d.disk.sector_size = 4096;
    d.disk.sectors = 100000;
    FatOptions fat;
    fat.fs = 4096;
    fat.sectors = 512;
    fat.hidden = 256;
    d.add(1, 256, 512, 0x0C, fat32_volume(fat));
    d.add(2, 1024, 256, 0x07, ntfs_volume(4096, 256, 1024));
    d.add(3, 2048, 256, 0x07, exfat_volume(4096, 256, 2048));
    // From here the file systems count in 512-byte sectors, eight to a logical one. Hidden sectors
    // are therefore the partition's start times 8, and 4096 of these sectors fill 512 logical
    // ones.
    fat.fs = 512;
    fat.sectors = 4096;
    fat.hidden = 4096 * 8;
    d.add(4, 4096, 512, 0x0C, fat32_volume(fat));
    d.add(5, 8192, 64, 0x07, ntfs_volume(512, 512, 8192 * 8));
    d.add(6, 9000, 64, 0x07, exfat_volume(512, 512, 9000 * 8));
    d.fill_gap(true);
    // For partition 4 the code ends at byte 1535 and the copy spans bytes 3072-4607, so both share
    // logical sector 0 and the joint record needs two sectors. For partition 6 the two regions are
    // 24 sectors of 512 bytes, which is three logical ones. The gap ends at 255 because 1 MiB is
    // 256 sectors here.
    const std::vector<Row> want = {
        {RecordKind::mbr, 0, 1},
        {RecordKind::gap, 1, 255},
        {RecordKind::boot_code, 256, 3, 1},
        {RecordKind::boot_copy, 262, 3, 1},
        {RecordKind::boot_code, 1024, 2, 2}, // NTFS's 8 KiB of code
        {RecordKind::boot_copy, 1279, 1, 2},
        {RecordKind::boot_code, 2048, 12, 3},
        {RecordKind::boot_copy, 2060, 12, 3},
        {RecordKind::boot_code, 4096, 2, 4}, // sectors 0-2 and 6-8 of 512 bytes
        {RecordKind::boot_code, 8192, 2, 5},
        {RecordKind::boot_copy, 8255, 1, 5}, // the last 512 bytes of the partition
        {RecordKind::boot_code, 9000, 3, 6}, // the main and backup regions, 12 KiB
    };
    EXPECT_EQ(rows(plan_boot_record_set(d.disk)), want);
}

TEST(BootRecordSet, GptDisk)
{
    const struct {
        const char *title;
        std::uint32_t sector_size;
        std::function<void(SetDisk &)> headers;
        // On the primary side the header comes before its array, on the backup side after it, so
        // the last backup row ends on the backup header.
        std::vector<Row> gpt; // the GPT's records
        std::optional<SectorRun> gap;
    } cases[] = {
        {"both halves valid",
         512,
         [](SetDisk &d) {
             // 1 header sector and 32 array sectors make 33 at each end. The gap then runs from 34
             // to 2047, which is 2014 sectors.
             d.primary = good_header(1, 9999, 2, 128, 512);
             d.backup = good_header(9999, 1, 9967, 128, 512);
         },
         {{RecordKind::gpt_primary, 1, 33}, {RecordKind::gpt_backup, 9967, 33}},
         SectorRun{34, 2014}},
        {"the primary damaged: the backup's array size at both places",
         512,
         [](SetDisk &d) {
             // Four entries need one sector, so each half is 2 sectors long and the gap can begin
             // at 3. The damaged primary's own numbers are not used.
             d.primary.fault = GptFault::header_crc;
             d.backup = good_header(9999, 1, 9998, 4, 512);
         },
         {{RecordKind::gpt_primary, 1, 2}, {RecordKind::gpt_backup, 9998, 2}},
         SectorRun{3, 2045}},
        {"both damaged: 128 entries of 128 bytes at each place",
         512,
         [](SetDisk &d) {
             // With no header to go by, the backup is looked for in the disk's last sector, 9999,
             // and its array in the 32 sectors before it.
             d.primary.fault = GptFault::signature;
             d.backup.fault = GptFault::signature;
         },
         {{RecordKind::gpt_primary, 1, 33}, {RecordKind::gpt_backup, 9967, 33}},
         SectorRun{34, 2014}},
        {"the disk grown: the backup where the primary names it",
         512,
         [](SetDisk &d) {
             // The valid primary decides, so the backup is planned at 5000 and not in the last
             // sector.
             d.primary = good_header(1, 5000, 2, 128, 512);
             d.backup = good_header(5000, 1, 4968, 128, 512);
         },
         {{RecordKind::gpt_primary, 1, 33}, {RecordKind::gpt_backup, 4968, 33}},
         SectorRun{34, 2014}},
        {"a primary array away from its header",
         512,
         [](SetDisk &d) {
             // The array no longer touches the header, so the primary half splits into two
             // records, and the gap ends before the array: sectors 2-39.
             d.primary = good_header(1, 9999, 40, 128, 512);
             d.backup.fault = GptFault::unreadable;
         },
         {{RecordKind::gpt_primary, 1, 1},
          {RecordKind::gpt_primary, 40, 32},
          {RecordKind::gpt_backup, 9967, 33}},
         SectorRun{2, 38}},
        {"4096-byte sectors",
         4096,
         [](SetDisk &d) {
             // The same 16 KiB array takes only 4 sectors, so each half is 5 long and the gap
             // covers 6-255.
             d.primary = good_header(1, 9999, 2, 128, 4096);
             d.backup = good_header(9999, 1, 9995, 128, 4096);
         },
         {{RecordKind::gpt_primary, 1, 5}, {RecordKind::gpt_backup, 9995, 5}},
         SectorRun{6, 250}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        PlanDisk d;
        d.disk.sector_size = c.sector_size;
        d.disk.sectors = 10000;
        d.disk.mbr = table({{0xEE, 1, 9999}});
        c.headers(d.disk);
        // 2048 with 512-byte sectors and 256 with 4096-byte ones, so the first partition starts
        // just where the gap has to end.
        const std::uint64_t mib = SET_START_BYTES / c.sector_size;
        d.add(1, mib, 600, 0, std::nullopt, ESP);
        // The expected LBA is the last sector of the last backup row, for example 9967 + 33 - 1 =
        // 9999.
        EXPECT_EQ(set_backup_header_lba(d.disk.primary, 10000),
                  c.gpt.back().first + c.gpt.back().sectors - 1);
        const std::optional<SectorRun> gap = set_gap(d.disk);
        ASSERT_EQ(gap.has_value(), c.gap.has_value());
        if (gap) {
            EXPECT_EQ(gap->first, c.gap->first);
            EXPECT_EQ(gap->sectors, c.gap->sectors);
        }
        d.fill_gap(true);
        std::vector<Row> want = {{RecordKind::mbr, 0, 1}};
        want.insert(want.end(), c.gpt.begin(), c.gpt.end());
        // A new row needs a gap: fill_gap asserts one, and this line dereferences it.
        want.push_back({RecordKind::gap, c.gap->first, c.gap->sectors});
        want.push_back({RecordKind::boot_code, mib, 1, 1});
        const std::vector<SetRecord> records = plan_boot_record_set(d.disk);
        EXPECT_EQ(rows(records), want);
        // Two GPT rows mean that the primary header and its array are one run; with three, the
        // header has a record and a name of its own.
        EXPECT_EQ(records[1].name, c.gpt.size() == 2 ? "the primary GPT header and array"
                                                     : "the primary GPT header");
        expect_disjoint(records, 10000);
    }
}

TEST(BootRecordSet, BiosBootPartitionWholeUpTo1MiB)
{
    PlanDisk d;
    d.disk.sectors = 20000;
    d.disk.mbr = table({{0xEE, 1, 19999}});
    d.disk.primary = good_header(1, 19999, 2, 128, 512);
    d.disk.backup = good_header(19999, 1, 19967, 128, 512);
    // Sectors 34-2047 follow directly on the primary array, so nothing is left for a gap, and the
    // partition is saved whole.
    d.add(1, 34, 2014, 0, std::nullopt, BIOS_BOOT);
    d.add(2, 2048, 2048, 0, fat32_volume({}), ESP);
    // 4096 sectors are 2 MiB, so its record is cut to the first 2048 sectors and its name says so.
    d.add(3, 8192, 4096, 0, std::nullopt, BIOS_BOOT);
    EXPECT_FALSE(set_gap(d.disk));
    const std::vector<SetRecord> records = plan_boot_record_set(d.disk);
    const std::vector<Row> want = {
        {RecordKind::mbr, 0, 1},
        {RecordKind::gpt_primary, 1, 33},
        {RecordKind::gpt_backup, 19967, 33},
        {RecordKind::bios_boot, 34, 2014, 1},
        {RecordKind::boot_code, 2048, 3, 2},
        {RecordKind::boot_copy, 2054, 3, 2},
        {RecordKind::bios_boot, 8192, 2048, 3},
    };
    ASSERT_EQ(rows(records), want);
    EXPECT_EQ(records[3].name, "the BIOS boot partition (partition 1)");
    EXPECT_EQ(records[3].member, "00000000000000000034-p1-bios-boot.bin");
    EXPECT_EQ(records[6].name, "the first 1 MiB of the BIOS boot partition (partition 3)");
}

// Tables that disagree with themselves: no two records share a sector, and
// none leaves the disk or its partition.
TEST(BootRecordSet, RecordsNeverShareASector)
{
    // Earlier records win. One that would touch a sector already taken is dropped whole, as with
    // the boot code at 2048-2050 around an EBR at 2049. Boot code that passes the end of the disk
    // or of its partition is cut instead: NTFS's 16 sectors at 9990 become 10. A copy outside its
    // partition gets no record, such as NTFS's at 255 in a partition of 100 sectors.
    const struct {
        const char *title;
        std::function<void(PlanDisk &)> make;
        std::vector<Row> partition_rows; // the records after sector 0's and the EBRs'
    } cases[] = {
        {"a logical partition at its own EBR",
         [](PlanDisk &d) {
             // The EBR is placed before the partitions, so the boot code in the same sector has to
             // give way.
             d.disk.ebrs = {4096};
             d.add(5, 4096, 100, 0x83);
         },
         {}},
        {"an EBR inside a FAT32's boot code, and listed twice",
         [](PlanDisk &d) {
             d.disk.ebrs = {2049, 2049};
             d.add(5, 2048, 2048, 0x0C, fat32_volume({}));
         },
         {{RecordKind::boot_copy, 2054, 3, 5}}},
        {"two partitions at one start",
         [](PlanDisk &d) {
             // The partition added first keeps the shared start; the second gets no record at all.
             d.add(1, 2048, 2048, 0x0C, fat32_volume({}));
             d.add(2, 2048, 100, 0x83);
         },
         {{RecordKind::boot_code, 2048, 3, 1}, {RecordKind::boot_copy, 2054, 3, 1}}},
        {"a partition whose code runs past the disk's end",
         [](PlanDisk &d) { d.add(1, 9990, 256, 0x07, ntfs_volume(512, 256, 9990)); },
         {{RecordKind::boot_code, 9990, 10, 1}}},
        {"NTFS in a partition smaller than its BPB says",
         [](PlanDisk &d) { d.add(1, 2048, 100, 0x07, ntfs_volume(512, 256, 2048)); },
         {{RecordKind::boot_code, 2048, 16, 1}}},
        {"a partition of 2 sectors holding NTFS",
         [](PlanDisk &d) { d.add(1, 2048, 2, 0x07, ntfs_volume(512, 256, 2048)); },
         {{RecordKind::boot_code, 2048, 2, 1}}},
        {"a partition past the disk's end, one of size 0",
         [](PlanDisk &d) {
             d.add(1, 10000, 100, 0x83);
             d.add(2, 0, 0, 0x00);
         },
         {}},
        {"a partition over sector 0", [](PlanDisk &d) { d.add(1, 0, 100, 0x83); }, {}},
        {"a FAT32 copy sector named 1 goes to 6",
         [](PlanDisk &d) {
             // A copy at 1 would lie inside the boot code of sectors 0-2.
             FatOptions o;
             o.backup = 1;
             d.add(1, 2048, 2048, 0x0C, fat32_volume(o));
         },
         {{RecordKind::boot_code, 2048, 3, 1}, {RecordKind::boot_copy, 2054, 3, 1}}},
        {"FAT32 with 8 reserved sectors keeps no copy at 6-8",
         [](PlanDisk &d) {
             // A copy at 6-8 needs nine reserved sectors.
             FatOptions o;
             o.reserved = 8;
             d.add(1, 2048, 2048, 0x0C, fat32_volume(o));
         },
         {{RecordKind::boot_code, 2048, 3, 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        PlanDisk d;
        d.disk.sectors = 10000;
        c.make(d);
        std::vector<Row> want = {{RecordKind::mbr, 0, 1}};
        std::vector<std::uint64_t> ebrs = d.disk.ebrs;
        // An EBR listed twice is expected once. unique drops only equal neighbours, so the sort
        // has to come first.
        std::sort(ebrs.begin(), ebrs.end());
        ebrs.erase(std::unique(ebrs.begin(), ebrs.end()), ebrs.end());
        for (std::uint64_t ebr : ebrs)
            want.push_back({RecordKind::ebr, ebr, 1});
        want.insert(want.end(), c.partition_rows.begin(), c.partition_rows.end());
        // fill_gap was not called, so disk.gap is empty and no gap row is expected.
        const std::vector<SetRecord> records = plan_boot_record_set(d.disk);
        EXPECT_EQ(rows(records), want);
        expect_disjoint(records, d.disk.sectors);
    }
}

TEST(BootRecordSet, GapBetweenTheTablesAndTheFirstPartition)
{
    // The gap starts after the MBR, or after the primary GPT array, and ends before whatever comes
    // first: the lowest partition, an EBR, the 1 MiB mark or the disk's end. A partition at 63
    // gives 1-62, one at 8192 is beyond the mark and gives 1-2047, and an EBR at 40 gives 1-39.
    // When nothing lies between, there is no gap, not one of size 0.
    const struct {
        const char *title;
        std::function<void(PlanDisk &)> make;
        std::optional<SectorRun> gap;
    } cases[] = {
        {"partitions from 63", [](PlanDisk &d) { d.add(1, 63, 100, 0x83); }, SectorRun{1, 62}},
        {"no partitions: the first 1 MiB", [](PlanDisk &) {}, SectorRun{1, 2047}},
        {"a partition further out than 1 MiB", [](PlanDisk &d) { d.add(1, 8192, 100, 0x83); },
         SectorRun{1, 2047}},
        {"the lowest start counts, not the first number",
         [](PlanDisk &d) {
             d.add(1, 4096, 100, 0x83);
             d.add(2, 100, 100, 0x83);
         },
         SectorRun{1, 99}},
        {"an EBR before the partitions",
         [](PlanDisk &d) {
             d.disk.ebrs = {40};
             d.add(1, 63, 100, 0x83);
         },
         SectorRun{1, 39}},
        {"a partition at sector 1", [](PlanDisk &d) { d.add(1, 1, 100, 0x83); }, std::nullopt},
        {"a disk of 100 sectors", [](PlanDisk &d) { d.disk.sectors = 100; }, SectorRun{1, 99}},
        {"a GPT whose first partition starts after its array",
         [](PlanDisk &d) {
             // The array ends at sector 33 and the partition starts at 34.
             d.disk.mbr = table({{0xEE, 1, 9999}});
             d.disk.primary = good_header(1, 9999, 2, 128, 512);
             d.add(1, 34, 100, 0);
         },
         std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        PlanDisk d;
        // Set before make runs, so that the row for a small disk can override it.
        d.disk.sectors = 10000;
        c.make(d);
        const std::optional<SectorRun> gap = set_gap(d.disk);
        ASSERT_EQ(gap.has_value(), c.gap.has_value());
        if (gap) {
            EXPECT_EQ(gap->first, c.gap->first);
            EXPECT_EQ(gap->sectors, c.gap->sectors);
        }
    }
}

// --- what differs

namespace
{

// Renders the differences in the order compare_records gives them, so the expected lists fix both
// wording and order.
std::vector<std::string> words(const SetRecord &record, const Bytes &before, const Bytes &now,
                               const CompareContext &context = {})
{
    std::vector<std::string> out;
    for (const RecordDifference &d : compare_records(record, before, now, context))
        out.push_back(difference_text(d));
    return out;
}

Bytes bytes_of(const Sector &s)
{
    return Bytes(s.begin(), s.end());
}

SetRecord record(RecordKind kind, std::uint64_t first, std::uint64_t sectors)
{
    return {kind, first, sectors, 0, "", ""};
}

} // namespace

TEST(BootRecordCompare, SectorZeroAsATable)
{
    Bytes before = bytes_of(table({{0x0C, 2048, 2048, 0x80}, {0x07, 4096, 8192}}));
    // A pattern that is neither zeros nor known boot code. It stops at 440, so the disk signature
    // and the table after it stay as they were.
    for (std::size_t i = 0; i < 440; ++i)
        before[i] = static_cast<std::uint8_t>(i * 13 + 5);
    put_number(before, 440, 0x4B454C4D, 4);
    // The code area is left zeroed and the mark is left out. The empty third entry pushes the new
    // partition to number 4, and since entry 3 is empty in both images it gives no line, nor does
    // the unchanged entry 1.
    Bytes now = bytes_of(
        table({{0x0C, 2048, 2048, 0x80}, {0x83, 4096, 4096}, {}, {0x0C, 20000, 100}}, false));
    put_number(now, 440, 0x12345678, 4);
    // Just after the four signature bytes at 440-443 and before the table, so no named field
    // covers it and it is counted as an other byte.
    now[444] = 0x5A;
    const SetRecord mbr = record(RecordKind::mbr, 0, 1);
    const std::vector<std::string> want = {
        "boot code: unknown boot code \u2192 none (zeros)",
        "disk signature: 4B454C4D \u2192 12345678",
        "partition 2: type 07, start 4096, size 8192 \u2192 type 83, start 4096, size 4096",
        "partition 4: empty \u2192 type 0C, start 20000, size 100",
        "55 AA mark: present \u2192 missing",
        "1 other byte of the first sector differs",
    };
    EXPECT_EQ(words(mbr, before, now), want);
    EXPECT_TRUE(compare_records(mbr, before, before, {}).empty());

    // On a GPT disk sector 0's entries are no numbered partitions.
    const Bytes protective = bytes_of(table({{0xEE, 1, 9999}}));
    const Bytes hybrid = bytes_of(table({{0xEE, 1, 2047}, {0x0C, 2048, 7952}}));
    // With gpt_disk set the same entries are worded as entries of the MBR, because the partition
    // numbers belong to the GPT.
    CompareContext gpt;
    gpt.gpt_disk = true;
    EXPECT_EQ(
        words(mbr, protective, hybrid, gpt),
        (std::vector<std::string>{
            "entry 1 of the MBR: type EE, start 1, size 9999 \u2192 type EE, start 1, size 2047",
            "entry 2 of the MBR: empty \u2192 type 0C, start 2048, size 7952"}));

    // A 4096-byte sector 0: its bytes after the first 512 count as other bytes.
    Bytes large = before;
    large.resize(4096, 0);
    Bytes changed = large;
    // Two bytes, so that the plural wording is covered too; the case above has the singular.
    changed[4000] = 1;
    changed[4001] = 1;
    EXPECT_EQ(words(mbr, large, changed, {4096}),
              std::vector<std::string>{"2 other bytes of the first sector differ"});
}

TEST(BootRecordCompare, AnEbrWithItsPartitionAndItsLink)
{
    // The two starts in an EBR count from different places. The partition's is relative to this
    // EBR, 30000 + 2048 = 32048, while the link's is relative to the extended partition, 8192 +
    // 40000 = 48192. The context {512, 6, 8192} supplies the partition's number and that second
    // base.
    const SetRecord ebr = record(RecordKind::ebr, 30000, 1);
    const Bytes before = bytes_of(table({{0x83, 2048, 1000}, {0x05, 40000, 2000}}));
    const Bytes now = bytes_of(table({{0x83, 2048, 500}}));
    const std::vector<std::string> want = {
        "partition 6: type 83, start 32048, size 1000 \u2192 type 83, start 32048, size 500",
        "the link to the next EBR: type 05, start 48192, size 2000 \u2192 empty",
    };
    EXPECT_EQ(words(ebr, before, now, {512, 6, 8192}), want);
    const std::vector<RecordDifference> got = compare_records(ebr, before, now, {512, 6, 8192});
    // Stops here on a mismatch so that got[0] is there to read.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_STREQ(difference_kind_id(got[0].kind), "entry");
}

TEST(BootRecordCompare, BootSectorsByTheirBpb)
{
    const Volume old = fat32_volume({});
    const Bytes before(old.bytes.begin(), old.bytes.begin() + 3 * 512);
    const SetRecord code = record(RecordKind::boot_code, 2048, 3);
    // Starts from a fresh copy of the original each time, so the changes do not add up.
    const auto changed = [&](const std::function<void(Bytes &)> &change) {
        Bytes now = before;
        change(now);
        return words(code, before, now);
    };
    using Words = std::vector<std::string>;
    // The label field is 11 bytes: NEW, an escape byte, [31m and three spaces. The text must drop
    // the padding and spell the escape byte out, so that a label cannot send control codes to a
    // terminal. Sector 0 holds the field changes and sector 2 one flipped byte, hence 2 of 3.
    EXPECT_EQ(changed([](Bytes &b) {
                  put_number(b, 28, 63, 4);
                  put_number(b, 32, 4096, 4);
                  put_number(b, 67, 0x0BADF00D, 4);
                  put_bytes(b, 71, "NEW\x1B[31m   ");
                  b[2 * 512 + 7] ^= 1;
              }),
              (Words{"hidden sectors: 2048 \u2192 63", "total sectors: 2048 \u2192 4096",
                     "volume serial: 1A2B-3C4D \u2192 0BAD-F00D",
                     "label: \"BOOTREC\" \u2192 \"NEW\\x1B[31m\"", "2 of 3 sectors differ"}));
    // Both sides have the same description, so "(other bytes)" has to show that the code still
    // changed.
    EXPECT_EQ(changed([](Bytes &b) { b[100] ^= 1; }),
              (Words{"boot code: unknown boot code \u2192 unknown boot code (other bytes)",
                     "1 of 3 sectors differ"}));
    // Byte 13, the sectors per cluster, has no line of its own and falls under the other bytes.
    EXPECT_EQ(changed([](Bytes &b) { b[13] = 8; }),
              (Words{"1 other byte of the first sector differs", "1 of 3 sectors differ"}));
    // Zeros have no BPB to compare field by field, so one contents line replaces those for serial,
    // label and sizes.
    EXPECT_EQ(
        changed([](Bytes &b) { std::fill(b.begin(), b.end(), 0); }),
        (Words{"contents: FAT32 \u2192 zeros", "boot code: unknown boot code \u2192 none (zeros)",
               "55 AA mark: present \u2192 missing", "3 of 3 sectors differ"}));

    // NTFS's serial in its 64 bits; exFAT's partition offset.
    const Volume ntfs = ntfs_volume(512, 256, 4096);
    // Only one sector is taken, and a record of one sector gets no line counting the sectors that
    // differ.
    Bytes a(ntfs.bytes.begin(), ntfs.bytes.begin() + 512);
    Bytes b = a;
    put_number(b, 72, 0xFEDCBA9876543210, 8);
    EXPECT_EQ(words(record(RecordKind::boot_copy, 4351, 1), a, b),
              Words{"volume serial: 0123456789ABCDEF \u2192 FEDCBA9876543210"});
    const Volume exfat = exfat_volume(512, 256, 4096);
    a.assign(exfat.bytes.begin(), exfat.bytes.begin() + 512);
    b = a;
    // Eight bytes at 64 hold exFAT's partition offset, reported under that name and not as hidden
    // sectors.
    put_number(b, 64, 0, 8);
    EXPECT_EQ(words(record(RecordKind::boot_code, 4096, 1), a, b),
              Words{"partition offset: 4096 \u2192 0"});
}

TEST(BootRecordCompare, RunsOfSectorsByCount)
{
    const Bytes before(10 * 512, 0);
    Bytes now = before;
    // The first byte of the first sector, one inside the sixth and the last byte of the last, so a
    // count that misses either edge fails.
    now[0] = 1;
    now[5 * 512 + 3] = 1;
    now[9 * 512 + 511] = 1;
    // These kinds are compared by sector count alone; even the GPT's records are not decoded into
    // fields.
    for (RecordKind kind :
         {RecordKind::gap, RecordKind::bios_boot, RecordKind::gpt_primary, RecordKind::gpt_backup})
        EXPECT_EQ(words(record(kind, 1, 10), before, now),
                  std::vector<std::string>{"3 of 10 sectors differ"})
            << record_kind_id(kind);
}
