// Sets of boot records: the file read back and each of its faults, the
// drive's records read through one reader at any scale, and the plan of a
// restore: what goes back, in which order, and what refuses it.
#include "set_disk.h"
#include "set_file.h"
#include "set_restore.h"

#include "files/output_file.h"
#include "mbr/ustar.h"

#include "tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// A record of 512-byte sectors filled with one byte. The member name is built from the first
// sector and the kind, so two records of one kind need different places to stay apart in an
// archive. crc is taken from the filled bytes; holds, contents and boot_code are fixed texts that
// do not follow `fill`.
SavedRecord saved(RecordKind kind, std::uint64_t first, std::uint64_t sectors, int partition,
                  const std::string &name, std::uint8_t fill)
{
    SavedRecord s;
    s.record = {kind,      first, sectors,
                partition, name,  std::to_string(first) + "-" + record_kind_id(kind) + ".bin"};
    s.bytes.assign(sectors * 512, fill);
    s.crc = crc32_of(s.bytes);
    s.holds = "zeros";
    s.contents = "zeros";
    s.boot_code = "none-zeros";
    return s;
}

// The drive is 10000 sectors of 512 bytes. The second record has three sectors, so that its 1536
// bytes can be told from the MBR's 512 and a bit can be flipped beyond its first sector.
BootRecordSet two_records()
{
    BootRecordSet set;
    set.kelmo = "1.2.0";
    set.saved = utc_text(1767225600);
    set.drive.path = "disk.img";
    set.drive.bytes = 10000 * 512;
    set.drive.sectors = 10000;
    set.drive.disk_signature = 0x5EED0001;
    set.drive.table = "mbr";
    set.records.push_back(saved(RecordKind::mbr, 0, 1, 0, "the MBR", 0x11));
    set.records.push_back(
        saved(RecordKind::boot_code, 2048, 3, 1, "partition 1's boot code", 0x22));
    return set;
}

// Members go in as listed and are not sorted, which lets a case put the manifest elsewhere, leave
// a member out or give it other bytes. tar_end closes the archive after the last member.
std::vector<std::uint8_t>
archive_of(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> &members)
{
    std::vector<std::uint8_t> archive;
    for (const auto &[name, data] : members)
        EXPECT_EQ(tar_add(archive, name, data, 0), TarAddFault::none);
    tar_end(archive);
    return archive;
}

std::vector<std::uint8_t> bytes_of(const std::string &text)
{
    return {text.begin(), text.end()};
}

} // namespace

TEST(SetFile, ReadsBackWhatItWrote)
{
    const BootRecordSet set = two_records();
    const std::vector<std::uint8_t> archive = set_archive(set, 1767225600);
    const TarListing listing = tar_list(archive);
    ASSERT_EQ(listing.fault, TarFault::none);
    ASSERT_EQ(listing.members.size(), 3u);
    EXPECT_EQ(listing.members[0].name, "kelmo-set.json"); // the manifest first
    EXPECT_EQ(listing.members[2].mtime, 1767225600u);
    EXPECT_EQ(set.saved, "2026-01-01T00:00:00Z");

    const SetReading reading = read_set_archive(archive);
    ASSERT_EQ(reading.fault, SetFault::none) << set_fault_text(reading);
    EXPECT_FALSE(reading.damaged);
    EXPECT_TRUE(same_disk(reading.set.drive, set.drive));
    ASSERT_EQ(reading.set.records.size(), 2u);
    const SavedRecord &r = reading.set.records[1];
    EXPECT_EQ(r.record.kind, RecordKind::boot_code);
    EXPECT_EQ(r.record.first, 2048u);
    EXPECT_EQ(r.record.sectors, 3u);
    EXPECT_EQ(r.record.partition, 1);
    EXPECT_EQ(r.record.name, "partition 1's boot code");
    EXPECT_EQ(r.bytes, set.records[1].bytes);
    EXPECT_EQ(r.crc, set.records[1].crc);
    EXPECT_TRUE(is_set_start(std::span(archive).first(OWN_KIND_BYTES)));
}

// A set repacked by tar takes its members in another order; each fault of
// a file that is no set, or a damaged one, is told.
TEST(SetFile, EachFaultIsTold)
{
    const BootRecordSet set = two_records();
    const std::string manifest = set_manifest(set);
    const std::vector<std::uint8_t> mbr = set.records[0].bytes;
    const std::vector<std::uint8_t> boot = set.records[1].bytes;
    const std::string mbr_name = set.records[0].record.member;
    const std::string boot_name = set.records[1].record.member;
    std::string version_2 = manifest;
    // The replacements have the length of what they replace. Should the manifest's spelling
    // change, find returns npos and replace throws, so the case cannot pass on an unchanged
    // manifest.
    version_2.replace(version_2.find("\"version\": 1"), 12, "\"version\": 2");
    std::string no_kind = manifest;
    no_kind.replace(no_kind.find("\"boot-code\""), 11, "\"boot-cod3\"");
    std::vector<std::uint8_t> flipped = boot;
    // Byte 700 lies in the record's second sector. The length stays 1536, so the size check passes
    // and the checksum has to tell the change.
    flipped[700] ^= 1;
    // In the row "member short" the boot code's name carries the MBR's 512 bytes where the
    // manifest states three sectors.
    struct Row {
        const char *what;
        std::vector<std::uint8_t> archive;
        SetFault fault;
        std::string text;
        bool damaged;
    } rows[] = {
        {"repacked",
         archive_of({{boot_name, boot}, {"kelmo-set.json", bytes_of(manifest)}, {mbr_name, mbr}}),
         SetFault::none, "", false},
        {"no tar", std::vector<std::uint8_t>(4096, 0x41), SetFault::not_tar, "no tar archive",
         false},
        {"no manifest", archive_of({{mbr_name, mbr}}), SetFault::no_manifest,
         "no member kelmo-set.json", false},
        {"not json", archive_of({{"kelmo-set.json", bytes_of("{\"format\": ")}}),
         SetFault::manifest, "its manifest is damaged: JSON", false},
        {"version 2", archive_of({{"kelmo-set.json", bytes_of(version_2)}}), SetFault::version,
         "format version 2; kelmo reads version 1", false},
        {"unknown kind", archive_of({{"kelmo-set.json", bytes_of(no_kind)}, {mbr_name, mbr}}),
         SetFault::manifest, "its manifest is damaged: kind", false},
        {"member missing", archive_of({{"kelmo-set.json", bytes_of(manifest)}, {mbr_name, mbr}}),
         SetFault::member, "member " + boot_name + " is missing or of another size", false},
        {"member short",
         archive_of({{"kelmo-set.json", bytes_of(manifest)}, {mbr_name, mbr}, {boot_name, mbr}}),
         SetFault::member, "member " + boot_name + " is missing or of another size", false},
        {"damaged",
         archive_of(
             {{"kelmo-set.json", bytes_of(manifest)}, {mbr_name, mbr}, {boot_name, flipped}}),
         SetFault::none, "", true},
    };
    for (const Row &row : rows) {
        const SetReading reading = read_set_archive(row.archive);
        EXPECT_EQ(reading.fault, row.fault) << row.what;
        EXPECT_EQ(set_fault_text(reading), row.text) << row.what;
        EXPECT_EQ(reading.damaged.has_value(), row.damaged) << row.what;
        // damaged holds the index of the record in manifest order: 0 the MBR, 1 the boot code. It
        // is dereferenced when the row expects damage, as an empty optional has no value to read.
        if (row.damaged) {
            EXPECT_EQ(*reading.damaged, 1u) << row.what;
        }
    }
    // What a save may replace beyond 1 MiB: a set as kelmo writes it, its manifest first.
    EXPECT_FALSE(is_set_start(rows[0].archive));
    EXPECT_FALSE(is_set_start(std::vector<std::uint8_t>(4096, 0)));
    std::vector<std::uint8_t> own = set_archive(set, 0);
    EXPECT_FALSE(is_set_start(std::span(own).first(511)));
    // Flipping a bit of the stored checksum leaves the member's name intact, so a check by name
    // alone would still accept this start.
    own[148] ^= 1; // the header's checksum
    EXPECT_FALSE(is_set_start(own));
}

// A chain of 250 logical partitions: every EBR and boot code a record,
// all read through the one reader, no read larger than 1 MiB.
TEST(SetDisk, TwoHundredFiftyLogicalPartitions)
{
    constexpr std::uint32_t COUNT = 250;
    constexpr std::uint32_t EXTENDED = 2048;
    constexpr std::uint32_t EACH = 16;
    Disk disk;
    // Sector 0 holds one extended partition of 250 * 16 = 4000 sectors from 2048 on, so the drive
    // ends at 6048.
    disk.units[0] = table({{0x05, EXTENDED, COUNT * EACH}});
    for (std::uint32_t i = 0; i < COUNT; ++i) {
        const bool last = i + 1 == COUNT;
        // An EBR's type 83 partition is counted from the EBR itself, its link from the start of
        // the extended partition. For i = 0 the EBR is at 2048, its partition at 2049, and the
        // link of 16 leads to 2064. The last EBR has no link, which ends the chain.
        disk.units[EXTENDED + i * EACH] =
            last ? table({{0x83, 1, EACH - 1}})
                 : table({{0x83, 1, EACH - 1}, {0x05, (i + 1) * EACH, EACH}});
        disk.units[EXTENDED + i * EACH + 1][0] = 0xEB; // a boot sector of no known kind
    }
    std::size_t largest = 0;
    std::size_t reads = 0;
    const LogicalSectorReader read = [&](std::uint64_t first, std::span<std::uint8_t> out) {
        largest = std::max(largest, out.size());
        ++reads;
        return disk.read(first, out);
    };
    DiskRecords records;
    ASSERT_TRUE(read_disk_records(read, EXTENDED + COUNT * EACH, 512, {}, records));
    EXPECT_LE(largest, std::size_t{1} << 20);
    // The order checked here is the MBR at index 0, the 250 EBRs at 1 to 250, then the boot codes
    // up to 500. The last EBR is thus records[250], at 2048 + 249 * 16 = 6032.
    ASSERT_EQ(records.records.size(), 1 + 2 * COUNT);
    EXPECT_EQ(records.records[0].record.kind, RecordKind::mbr);
    EXPECT_EQ(records.records[1].record.name, "EBR at sector 2048");
    EXPECT_EQ(records.records[COUNT].record.name,
              "EBR at sector " + std::to_string(EXTENDED + (COUNT - 1) * EACH));
    const SavedRecord &last = records.records.back();
    // Logical partitions are numbered from 5, so the 250th is 254; its boot code is one sector
    // past its EBR, at 6033.
    EXPECT_EQ(last.record.name, "partition 254's boot code");
    EXPECT_EQ(last.record.first, EXTENDED + (COUNT - 1) * EACH + 1);
    EXPECT_EQ(last.bytes[0], 0xEB);
    EXPECT_EQ(records.identity.table, "mbr");
    EXPECT_GT(reads, 2 * COUNT);
}

namespace
{

RecordDifference of_kind(DifferenceKind kind)
{
    RecordDifference d;
    d.kind = kind;
    return d;
}

// A comparison of records that all differ from the drive, whose table
// holds `partitions` (number, first, sectors) of type 83.
struct Plan {
    SetComparison c;
    Request request;

    // The records are moved in before the loop, because the comparison entries point into
    // c.set.records: adding to that vector later, or copying a Plan, would leave pointers to the
    // wrong place. Drive and set get the same identity, so a case about another disk has to set
    // other_disk itself.
    Plan(std::vector<SavedRecord> records, std::vector<NumberedPartition> partitions = {})
    {
        c.set.drive.sectors = 10000;
        c.set.drive.bytes = 10000 * 512;
        c.disk.identity = c.set.drive;
        c.set.records = std::move(records);
        c.disk.numbered = std::move(partitions);
        for (std::size_t i = 0; i < c.set.records.size(); ++i) {
            c.disk.places.emplace_back(c.set.records[i].bytes.size(), 0);
            c.records.push_back({.status = RecordStatus::differs,
                                 .saved = &c.set.records[i],
                                 .place = i,
                                 .differences = {of_kind(DifferenceKind::sectors)}});
        }
    }
};

NumberedPartition partition(int number, std::uint64_t first, std::uint64_t sectors)
{
    NumberedPartition p;
    p.exists = true;
    p.number = number;
    p.first = first;
    p.sectors = sectors;
    p.system = 0x83;
    return p;
}

SavedRecord gpt_half(RecordKind kind, std::uint64_t first, const char *name)
{
    // 33 sectors are one header and 32 of array. For the backup the signature goes to byte 32 *
    // 512 = 16384.
    SavedRecord s = saved(kind, first, 33, 0, name, 0);
    // The header is the primary's first sector, the backup's last.
    std::memcpy(s.bytes.data() + (kind == RecordKind::gpt_primary ? 0 : 32 * 512), "EFI PART", 8);
    return s;
}

} // namespace

// The order keeps the disk readable between two records: a GPT's array
// before its header, the backup before the primary, the gap, the EBRs from
// the last, sector 0, then the boot sectors.
TEST(RestorePlan, WritesInTheOrderThatKeepsTheDiskReadable)
{
    // The records are given in another order than the one expected. Partition 5 covers sectors
    // 2049 to 4095, so its boot code is its own first sector and no other record lies inside it to
    // refuse the plan.
    Plan plan({saved(RecordKind::mbr, 0, 1, 0, "the MBR", 1),
               saved(RecordKind::ebr, 2048, 1, 0, "EBR at sector 2048", 2),
               saved(RecordKind::ebr, 4096, 1, 0, "EBR at sector 4096", 3),
               gpt_half(RecordKind::gpt_primary, 1, "the primary GPT header and array"),
               gpt_half(RecordKind::gpt_backup, 9967, "the backup GPT header and array"),
               saved(RecordKind::gap, 34, 100, 0, "the gap", 4),
               saved(RecordKind::boot_code, 2049, 1, 5, "partition 5's boot code", 5)},
              {partition(5, 2049, 2047)});
    const RestorePlan restore = plan_restore(plan.request, plan.c);
    ASSERT_EQ(restore.status, 0) << restore.refusal;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> places;
    for (const WriteRange &range : restore_ranges(plan.request, plan.c, restore))
        places.emplace_back(range.first, range.bytes.size() / 512);
    // Seven records give nine ranges, as each GPT half is split into array and header. The header
    // holds a checksum of the array, so it goes last in its half: a stop between the two leaves no
    // restored header over an old array. The EBR at 4096 goes before 2048, and sector 0 after
    // both, so that a link is written after what it leads to.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> want{
        {9967, 32}, {9999, 1}, {2, 32}, {1, 1}, {34, 100}, {4096, 1}, {2048, 1}, {0, 1}, {2049, 1}};
    EXPECT_EQ(places, want);
    EXPECT_EQ(restore.items.back().partition, 5); // held while it is written
}

// What --only chooses of sector 0, and what refuses a restore before the question.
TEST(RestorePlan, ChoicesAndRefusals)
{
    const auto mbr = [] { return saved(RecordKind::mbr, 0, 1, 0, "the MBR", 1); };
    {
        Plan plan({mbr()});
        plan.c.records[0].differences = {of_kind(DifferenceKind::boot_code),
                                         of_kind(DifferenceKind::entry)};
        plan.request.only = {.given = true, .boot_code = true};
        const RestorePlan restore = plan_restore(plan.request, plan.c);
        ASSERT_EQ(restore.items.size(), 1u);
        EXPECT_EQ(restore.items[0].part, SectorZeroPart::boot_code);
        ASSERT_EQ(restore.items[0].differences.size(),
                  1u); // the table's difference is not put back
        const std::vector<WriteRange> ranges = restore_ranges(plan.request, plan.c, restore);
        EXPECT_FALSE(ranges[0].whole);
        // 446 is where the partition table begins; the count ends the write before it, and
        // keep_disk_signature lets a nonzero signature at 440 stay.
        EXPECT_EQ(ranges[0].count, 446u);
        EXPECT_TRUE(ranges[0].keep_disk_signature);
        // The opposite choice: keep_to = 446 holds back the bytes before the table. The comparison
        // is unchanged, but the plan has to be made again because the request differs.
        plan.request.only = {.given = true, .table = true};
        EXPECT_FALSE(plan_restore(plan.request, plan.c).items.empty());
        EXPECT_EQ(
            restore_ranges(plan.request, plan.c, plan_restore(plan.request, plan.c))[0].keep_to,
            446u);
    }
    // gap_named stands for a gap chosen by name, other_disk for what the comparison found, allowed
    // for the user's --other-disk. An empty refusal expects status 0, a text status 2.
    struct Row {
        const char *what;
        std::vector<SavedRecord> records;
        bool gap_named; // --only gap
        bool other_disk;
        bool allowed;
        std::string refusal;
        std::size_t skipped;
    };
    // Sectors 1 to 2047 meet partition 1, which covers 1024 to 9215 in the loop below. The moved
    // boot code at 3000 lies inside that partition but not on its first sector, unlike partition
    // 5's in the test above, which is allowed.
    const SavedRecord gap = saved(RecordKind::gap, 1, 2047, 0, "the gap", 4);
    SavedRecord moved = saved(RecordKind::boot_code, 3000, 1, 1, "partition 1's boot code", 5);
    // Without --other-disk the refusal names the other disk, although the gap overlaps partition 1
    // as well. With it, a gap among other records is skipped and does not refuse the plan, while a
    // gap asked for by name is refused instead of being passed over in silence.
    const Row rows[] = {
        {"a gap over today's partition",
         {gap},
         false,
         false,
         false,
         "Drive 80: the gap lies over partition 1 as the drive is now; nothing was written.\n",
         0},
        {"a boot sector that moved",
         {moved},
         false,
         false,
         false,
         "Drive 80: partition 1's boot code lies over partition 1 as the drive is now; nothing was "
         "written.\n",
         0},
        {"another disk",
         {gap},
         false,
         true,
         false,
         "Boot records of another disk are not written to drive 80 without --other-disk.\n",
         0},
        {"another disk's gap skipped", {mbr(), gap}, false, true, true, "", 1},
        {"another disk's gap named",
         {gap},
         true,
         true,
         true,
         "Drive 80: the gap is not written (the gap of another disk is never written); nothing was "
         "written.\n",
         0},
    };
    for (const Row &row : rows) {
        Plan plan(row.records, {partition(1, 1024, 8192)});
        plan.c.other_disk = row.other_disk;
        plan.request.other_disk = row.allowed;
        plan.request.only.given = plan.request.only.gap = row.gap_named;
        const RestorePlan restore = plan_restore(plan.request, plan.c);
        EXPECT_EQ(restore.refusal, row.refusal) << row.what;
        EXPECT_EQ(restore.status, row.refusal.empty() ? 0 : 2) << row.what;
        EXPECT_EQ(restore.skipped.size(), row.skipped) << row.what;
    }
}
