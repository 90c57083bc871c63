/*
 * Lists the runs of sectors that matter for booting a disk, and describes how two sets of bytes of
 * one such run differ. plan_boot_record_set gathers the runs in a Planner, which refuses a run
 * that touches one already taken, so the order of the calls decides which record owns a contested
 * sector. compare_records takes the bytes before and now, picks a comparison by the record's kind
 * and returns RecordDifference values, which difference_text turns into words. Nothing here reads
 * the disk: both halves work on what the caller put in SetDisk or passed as spans.
 */
#include "mbr/boot_record_set.h"

#include "mbr/boot_copy.h"
#include "mbr/byte_match.h"
#include "mbr/mbr.h"
#include "mbr/partition_types.h"
#include "mbr/text.h"

#include <algorithm>
#include <cstdio>

namespace
{

// The default array: 128 entries of 128 bytes, for a half whose header
// does not say.
constexpr std::uint64_t DEFAULT_ARRAY_BYTES = std::uint64_t{128} * 128;
// NTFS's boot code ($Boot): 8 KiB from the partition's start, whatever the
// sector size.
constexpr std::uint64_t NTFS_BOOT_BYTES = 8192;
// Byte offset of the 16-bit count of reserved sectors in a FAT BPB.
constexpr std::size_t FAT_RESERVED = 14;

// The sector number is padded to 20 digits, the width of the largest 64-bit value, so names sorted
// as text stand in disk order. Sector 2048 with "p1-boot" gives
// "00000000000000002048-p1-boot.bin". The number, the dash and the NUL take 22 bytes of the
// buffer.
std::string formatted_member(std::uint64_t first, const std::string &what)
{
    char text[32];
    std::snprintf(text, sizeof text, "%020llu-", static_cast<unsigned long long>(first));
    return text + what + ".bin";
}

std::string number_text(std::uint64_t n)
{
    return std::to_string(n);
}

// sectors must not be 0, or the second number would fall before the first. 34 and 2014 give
// "sectors 34-2047".
std::string run_text(std::uint64_t first, std::uint64_t sectors)
{
    return sectors == 1 ? "sector " + number_text(first)
                        : "sectors " + number_text(first) + "-" + number_text(first + sectors - 1);
}

// Rounds up by the remainder and not by adding sector_size - 1 first, so a huge byte count cannot
// wrap. 16384 bytes are 32 sectors of 512 or 4 of 4096; 1536 bytes are 1 sector of 4096.
std::uint64_t sectors_for(std::uint64_t bytes, std::uint32_t sector_size)
{
    return bytes / sector_size + (bytes % sector_size != 0 ? 1 : 0);
}

// Both runs are half-open, so runs that merely touch do not share a sector: 0-1 and 2-33 are
// apart. The sums must not wrap, which Planner::add ensures for its own calls by clipping to the
// disk first.
bool shares_sector(const SetRecord &a, std::uint64_t first, std::uint64_t sectors)
{
    return first < a.first + a.sectors && a.first < first + sectors;
}

// Collects the records in order of priority: what is added first keeps its sectors. It refers to
// the caller's SetDisk, which must outlive it.
struct Planner {
    const SetDisk &disk;
    std::vector<SetRecord> records;

    // except is matched by address, so it must point at an element of records and not at a copy.
    // It lets a record grow without colliding with itself.
    bool free(std::uint64_t first, std::uint64_t sectors, const SetRecord *except = nullptr) const
    {
        return std::none_of(records.begin(), records.end(), [&](const SetRecord &r) {
            return &r != except && shares_sector(r, first, sectors);
        });
    }

    // A record on the disk and clear of every earlier one; false when left out.
    bool add(RecordKind kind, std::uint64_t first, std::uint64_t sectors, int partition,
             std::string name, const std::string &what)
    {
        // This test comes before the clipping below, whose subtraction would wrap for a start past
        // the disk's end.
        if (first >= disk.sectors || sectors == 0)
            return false;
        sectors = std::min(sectors, disk.sectors - first);
        // A run that overlaps an earlier one is left out whole, not trimmed to its free part.
        // Callers that need to know look at the result.
        if (!free(first, sectors))
            return false;
        records.push_back(
            {kind, first, sectors, partition, std::move(name), formatted_member(first, what)});
        return true;
    }
};

struct GptHalfPlace {
    std::uint64_t header = 0;
    SectorRun array;
};

// Both halves describe the same partition array, so an intact half supplies the size for a damaged
// one; the default serves when neither header is valid.
std::uint64_t array_bytes_known(const SetDisk &disk)
{
    if (disk.primary.fault == GptFault::none)
        return gpt_array_place(disk.primary.header).bytes;
    if (disk.backup.fault == GptFault::none)
        return gpt_array_place(disk.backup.header).bytes;
    return DEFAULT_ARRAY_BYTES;
}

// A valid header says where its array is. Without one the array is taken to follow the header
// directly: with the default size on 512-byte sectors, sectors 2 to 33.
GptHalfPlace primary_place(const SetDisk &disk)
{
    if (disk.primary.fault == GptFault::none) {
        const GptArrayPlace a = gpt_array_place(disk.primary.header);
        return {GPT_PRIMARY_LBA, {a.first_lba, a.sectors}};
    }
    return {GPT_PRIMARY_LBA,
            {GPT_PRIMARY_LBA + 1, sectors_for(array_bytes_known(disk), disk.sector_size)}};
}

// The backup header found is used when it names as its own place the sector where the backup is
// expected. Otherwise the array is laid out to end just before that sector: with 32 array sectors
// and the header at 9999, sectors 9967 to 9998.
GptHalfPlace backup_place_of(const SetDisk &disk)
{
    const std::uint64_t header = set_backup_header_lba(disk.primary, disk.sectors);
    if (disk.backup.fault == GptFault::none && disk.backup.header.own_lba == header) {
        const GptArrayPlace a = gpt_array_place(disk.backup.header);
        return {header, {a.first_lba, a.sectors}};
    }
    // Capped at the header's own sector number, so that header - sectors below cannot wrap on a
    // tiny disk.
    const std::uint64_t sectors =
        std::min(sectors_for(array_bytes_known(disk), disk.sector_size), header);
    return {header, {header - sectors, sectors}};
}

// Adds one GPT half as a single record where header and array are adjacent, else as two records
// under the same kind.
void add_gpt_half(Planner &plan, const GptHalfPlace &place, RecordKind kind, const char *half)
{
    const std::string which = half;
    const SectorRun &a = place.array;
    // The array may touch the header from either side: the primary's usually follows its header,
    // the backup's usually precedes it. In both cases the joint run starts at the lower of the two
    // and is one sector longer than the array.
    const bool before = a.first + a.sectors == place.header;
    const bool after = a.first == place.header + 1;
    if (a.sectors != 0 && (before || after)) {
        plan.add(kind, std::min(a.first, place.header), a.sectors + 1, 0,
                 "the " + which + " GPT header and array", "gpt-" + which);
        // Returns even when add refused the joint run, so its parts are not tried one by one.
        return;
    }
    plan.add(kind, place.header, 1, 0, "the " + which + " GPT header", "gpt-" + which + "-header");
    plan.add(kind, a.first, a.sectors, 0,
             "the " + which + " GPT array, " + run_text(a.first, a.sectors),
             "gpt-" + which + "-array");
}

// The bytes of a partition's boot code from its start.
std::uint64_t boot_code_bytes(const BootRecord &record, std::uint32_t sector_size)
{
    const std::uint64_t fs = record.bpb.bytes_per_sector;
    switch (first_sector_of(record.contents)) {
    case FirstSector::fat12_16:
        return fs;
    case FirstSector::fat32:
        // FAT32's boot code runs over the file system's first three sectors: 1536 bytes with
        // 512-byte sectors.
        return 3 * fs;
    case FirstSector::ntfs:
        return std::max(NTFS_BOOT_BYTES, fs);
    case FirstSector::exfat:
        // The length of exFAT's main boot region, whose backup follows at sector 12.
        return 12 * fs;
    case FirstSector::table:
    case FirstSector::boot_loader:
    case FirstSector::no_code:
        break;
    }
    // Contents without a boot area of their own in this list get one sector of the disk.
    return sector_size;
}

// The copy's bytes from the partition's start, where its file system keeps one.
std::optional<CopyPlace> copy_of(const SetPartition &p, std::uint32_t sector_size)
{
    const PartitionPlace place{p.first, p.sectors, sector_size, std::nullopt};
    const std::optional<CopyPlace> copy = to_copy_place(p.record, p.start, place);
    if (!copy)
        return std::nullopt;
    // The copy is taken as three sectors, which must lie in the reserved area, or they would run
    // into the FAT. With the copy at sector 6, 9 reserved sectors suffice and 8 do not. The size
    // test stands first so that le16 reads inside the span.
    if (copy->kind == CopyKind::fat32 &&
        (p.start.size() < SAVED_SECTOR_SIZE || copy->fs_sector + 3 > le16(p.start, FAT_RESERVED)))
        return std::nullopt;
    if (copy->kind == CopyKind::ntfs) {
        // NTFS's copy is where its BPB puts it, when that is inside the partition.
        const std::optional<BackupPlace> bpb = backup_place(p.record);
        // Both the first and the last byte of the copy must fall in the partition, counted in the
        // disk's sectors, because the BPB's total may describe more than the partition holds.
        if (!bpb || bpb->byte_offset / sector_size >= p.sectors ||
            (bpb->byte_offset + bpb->sector_size - 1) / sector_size >= p.sectors)
            return std::nullopt;
        // Kind and length stay as to_copy_place gave them; the position alone is replaced by the
        // BPB's.
        CopyPlace at = *copy;
        at.offset = bpb->byte_offset;
        at.fs_sector = bpb->fs_sector;
        return at;
    }
    return copy;
}

bool is_bios_boot(const SetPartition &p)
{
    // Parsed once, at the first call. The result is dereferenced unchecked, so BIOS_BOOT_TYPE must
    // stay a well-formed GUID. A partition without a GPT type fails the test below.
    static const Guid type = *parse_guid(BIOS_BOOT_TYPE);
    return p.gpt_type && *p.gpt_type == type;
}

// Adds a partition's boot code, then the file system's copy of it if there is one. Empty
// partitions, those that start past the disk's end and extended ones add nothing; the EBRs of an
// extended partition have records of their own.
void add_partition(Planner &plan, const SetPartition &p)
{
    const SetDisk &disk = plan.disk;
    const std::uint32_t size = disk.sector_size;
    if (p.sectors == 0 || p.first >= disk.sectors || is_extended_type(p.system))
        return;
    const std::string number = std::to_string(p.number);
    const std::string tag = "p" + number + "-";
    if (is_bios_boot(p)) {
        // A BIOS boot partition holds raw loader code with no file system to tell its length, so
        // it is taken whole up to SET_START_BYTES. The name says when it was cut.
        const std::uint64_t sectors = std::min(p.sectors, SET_START_BYTES / size);
        plan.add(RecordKind::bios_boot, p.first, sectors, p.number,
                 sectors < p.sectors
                     ? "the first 1 MiB of the BIOS boot partition (partition " + number + ")"
                     : "the BIOS boot partition (partition " + number + ")",
                 tag + "bios-boot");
        return;
    }
    const std::uint64_t code =
        std::min(sectors_for(boot_code_bytes(p.record, size), size), p.sectors);
    // The result matters below: records.back() is this partition's code only if add accepted it.
    const bool code_kept = plan.add(RecordKind::boot_code, p.first, code, p.number,
                                    "partition " + number + "'s boot code", tag + "boot");
    const std::optional<CopyPlace> copy = copy_of(p, size);
    if (!copy)
        return;
    // Byte offsets become the disk's sectors, first and last inclusive, and the two sector sizes
    // may differ. A FAT32 volume of 512-byte sectors on a disk of 4096-byte ones has its copy at
    // sector 6, byte 3072, which is still in the partition's first disk sector.
    const std::uint64_t first = p.first + copy->offset / size;
    const std::uint64_t last = p.first + (copy->offset + copy->bytes - 1) / size;
    if (code_kept) {
        SetRecord &boot = plan.records.back();
        // Adding the copy separately here would fail in Planner::add, as the two overlap. The
        // code's record is stretched to the copy's last sector instead, if the extra sectors are
        // free; if not, it keeps its length. The reference stays valid because nothing is appended
        // meanwhile.
        if (first < boot.first + boot.sectors) {
            // The copy shares a logical sector with the code: one record holds both.
            if (plan.free(boot.first, last + 1 - boot.first, &boot))
                boot.sectors = std::max(boot.sectors, last + 1 - boot.first);
            return;
        }
    }
    // Also reached when the code's own record was refused, so the copy can still get in alone.
    plan.add(RecordKind::boot_copy, first, last + 1 - first, p.number,
             "partition " + number + "'s backup boot " +
                 (copy->kind == CopyKind::exfat ? "region" : "sector"),
             tag + "backup");
}

} // namespace

const char *record_kind_id(RecordKind kind)
{
    // The switch has no default, which lets compilers warn when a new kind lacks its id. The
    // return after it serves values outside the enum.
    switch (kind) {
    case RecordKind::mbr:
        return "mbr";
    case RecordKind::ebr:
        return "ebr";
    case RecordKind::gpt_primary:
        return "gpt-primary";
    case RecordKind::gpt_backup:
        return "gpt-backup";
    case RecordKind::gap:
        return "gap";
    case RecordKind::bios_boot:
        return "bios-boot";
    case RecordKind::boot_code:
        return "boot-code";
    case RecordKind::boot_copy:
        return "boot-copy";
    }
    return "unknown";
}

// One sign is enough: a protective entry in a signed MBR, or either valid header. A disk whose MBR
// was overwritten thus still counts as GPT while one header survives.
bool set_has_gpt(const SetDisk &disk)
{
    return (mbr_signature_ok(disk.mbr) && has_protective_entry(disk.mbr)) ||
           disk.primary.fault == GptFault::none || disk.backup.fault == GptFault::none;
}

// The primary header's pointer wins if it lies past the primary itself and on the disk. That finds
// a backup that is not at the disk's end, as after a disk was enlarged; otherwise gpt_backup_lba's
// place is assumed.
std::uint64_t set_backup_header_lba(const GptHeaderCheck &primary, std::uint64_t disk_sectors)
{
    if (primary.fault == GptFault::none && primary.header.other_lba < disk_sectors &&
        primary.header.other_lba > GPT_PRIMARY_LBA)
        return primary.header.other_lba;
    return disk_sectors == 0 ? 0 : gpt_backup_lba(disk_sectors);
}

// The sectors between the partition tables and whatever comes next, within the first
// SET_START_BYTES. On an MBR disk whose first partition starts at 63 that is 1 to 62; on a GPT
// disk of 512-byte sectors with its array at 2-33 and a partition at 2048 it is 34 to 2047.
// sector_size must not be 0, which plan_boot_record_set checks before it calls.
std::optional<SectorRun> set_gap(const SetDisk &disk)
{
    std::uint64_t start = 1;
    std::uint64_t end = std::min(SET_START_BYTES / disk.sector_size, disk.sectors);
    if (set_has_gpt(disk)) {
        const GptHalfPlace primary = primary_place(disk);
        start = GPT_PRIMARY_LBA + 1;
        // An array right behind the header pushes the start past it. One that lies further on ends
        // the gap instead, so the gap is then the space between header and array.
        if (primary.array.first == start)
            start += primary.array.sectors;
        else if (primary.array.first > start && primary.array.sectors != 0)
            end = std::min(end, primary.array.first);
        end = std::min(end, backup_place_of(disk).array.first);
    }
    // Takes the lowest start among the partitions, which need not be sorted. Those of no sectors
    // are skipped, since an unused entry's start of 0 would close the gap.
    for (const SetPartition &p : disk.partitions)
        if (p.sectors != 0)
            end = std::min(end, p.first);
    for (std::uint64_t ebr : disk.ebrs)
        end = std::min(end, ebr);
    if (end <= start)
        return std::nullopt;
    return SectorRun{start, end - start};
}

// The order is the priority: MBR, EBRs, GPT halves, gap, then partitions as listed. A partition
// that wrongly claims the GPT's sectors therefore loses its record, not the GPT. The result keeps
// this order, so it is not sorted by sector: the backup GPT precedes the gap.
std::vector<SetRecord> plan_boot_record_set(const SetDisk &disk)
{
    Planner plan{disk, {}};
    // Must come before all that follows, which divides by the sector size.
    if (disk.sectors == 0 || !is_valid_sector_size(disk.sector_size))
        return {};
    plan.add(RecordKind::mbr, 0, 1, 0, "the MBR", "mbr");
    for (std::uint64_t ebr : disk.ebrs)
        plan.add(RecordKind::ebr, ebr, 1, 0, "EBR at sector " + number_text(ebr), "ebr");
    const bool gpt = set_has_gpt(disk);
    if (gpt) {
        add_gpt_half(plan, primary_place(disk), RecordKind::gpt_primary, "primary");
        add_gpt_half(plan, backup_place_of(disk), RecordKind::gpt_backup, "backup");
    }
    // disk.gap holds the gap's bytes as the caller read them; a gap of zeros gets no record.
    if (const std::optional<SectorRun> gap = set_gap(disk); gap && !all_zero(disk.gap))
        plan.add(RecordKind::gap, gap->first, gap->sectors, 0,
                 std::string("the gap after ") + (gpt ? "the primary GPT array" : "the MBR") +
                     ", " + run_text(gap->first, gap->sectors),
                 "gap");
    for (const SetPartition &p : disk.partitions)
        add_partition(plan, p);
    return plan.records;
}

// --- what differs

namespace
{

struct Range {
    std::size_t first;
    std::size_t end; // past the last
};

// Where a BPB keeps the fields compared one by one.
struct BpbLayout {
    // A field may have more than one place: FAT keeps its total in 16 bits at 19 or in 32 bits at
    // 32. An empty list means the format has no such field in its boot sector.
    std::vector<Range> hidden, total, serial, label;
    Range code;
};

// Ends are exclusive. The code range starts right after the BPB, so FAT12/16's BPB of 3..61 puts
// it at 62, and it stops at 510, before the 55 AA mark.
BpbLayout bpb_layout(Contents contents)
{
    switch (first_sector_of(contents)) {
    case FirstSector::fat12_16:
        return {{{28, 32}}, {{19, 21}, {32, 36}}, {{39, 43}}, {{43, 54}}, {62, 510}};
    case FirstSector::fat32:
        return {{{28, 32}}, {{19, 21}, {32, 36}}, {{67, 71}}, {{71, 82}}, {90, 510}};
    case FirstSector::ntfs:
        return {{{28, 32}}, {{40, 48}}, {{72, 80}}, {}, {84, 510}};
    case FirstSector::exfat:
        return {{{64, 72}}, {{72, 80}}, {{100, 104}}, {}, {120, 510}};
    case FirstSector::table:
    case FirstSector::boot_loader:
    case FirstSector::no_code:
        break;
    }
    // No BPB fields here, so apart from the code and a mark that came or went, a change in the
    // first sector is counted among the other bytes.
    return {{}, {}, {}, {}, {0, BOOTCODE_SIZE - 6}};
}

// Both spans must reach r.end; no bounds are checked here. compare_records guarantees at least
// SAVED_SECTOR_SIZE bytes in each.
bool differs_in(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, Range r)
{
    return !std::equal(a.begin() + static_cast<std::ptrdiff_t>(r.first),
                       a.begin() + static_cast<std::ptrdiff_t>(r.end),
                       b.begin() + static_cast<std::ptrdiff_t>(r.first));
}

bool differs_in(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                const std::vector<Range> &ranges)
{
    return std::any_of(ranges.begin(), ranges.end(), [&](Range r) { return differs_in(a, b, r); });
}

// Differing bytes of a and b below their end that no range covers.
std::uint64_t other_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                          const std::vector<Range> &covered)
{
    // b must be at least as long as a. A byte that lies in two ranges is no problem, as the ranges
    // only exclude.
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && std::none_of(covered.begin(), covered.end(),
                                         [&](Range r) { return i >= r.first && i < r.end; }))
            ++count;
    return count;
}

// Two names that are easy to confuse: SIGNATURE below is the disk signature, while
// SIGNATURE_OFFSET is where the 55 AA mark stands.
constexpr Range MARK{SIGNATURE_OFFSET, SIGNATURE_OFFSET + 2};
constexpr Range SIGNATURE{DISK_SIGNATURE_OFFSET, DISK_SIGNATURE_OFFSET + DISK_SIGNATURE_SIZE};
constexpr Range TABLE{PARTITION_TABLE_OFFSET, SIGNATURE_OFFSET};

// What before and now mean depends on the kind. For most they are the field's two values; for
// other_bytes and sectors, before is the amount compared and now the amount that differs.
RecordDifference difference(DifferenceKind kind, std::uint64_t before = 0, std::uint64_t now = 0)
{
    RecordDifference d;
    d.kind = kind;
    d.before = before;
    d.now = now;
    return d;
}

// The mark where it came or went; other bytes there are other bytes.
bool mark_differs(ConstSectorSpan a, ConstSectorSpan b)
{
    // Two different wrong marks, such as 00 00 and 12 34, are no change of the mark. MARK then
    // stays uncovered and the two bytes are counted as other bytes.
    return mbr_signature_ok(a) != mbr_signature_ok(b);
}

void add_mark(std::vector<RecordDifference> &out, ConstSectorSpan a, ConstSectorSpan b)
{
    if (mark_differs(a, b))
        out.push_back(difference(DifferenceKind::mark, mbr_signature_ok(a) ? 1 : 0,
                                 mbr_signature_ok(b) ? 1 : 0));
}

// Turns the entry's relative start into an absolute sector: 63 with a base of 2048 gives 2111. An
// all-zero entry keeps start 0, or in an EBR it would seem to start at the base and entry_text
// would not call it empty.
EntryFacts entry_facts(ConstSectorSpan s, std::uint8_t i, std::uint64_t base)
{
    const std::uint32_t start = pt_long(s, i, PT_FirstSector);
    const std::uint32_t size = pt_long(s, i, PT_TotalSector);
    const bool empty =
        all_zero(s.subspan(PARTITION_TABLE_OFFSET + i * PT_ENTRY_SIZE, PT_ENTRY_SIZE));
    return {pt_byte(s, i, PT_System), empty ? 0 : base + start, size};
}

// Sector 0 (ebr false) or an EBR as a table.
void compare_table(std::vector<RecordDifference> &out, const SetRecord &record,
                   std::span<const std::uint8_t> before, std::span<const std::uint8_t> now,
                   const CompareContext &context)
{
    const ConstSectorSpan a(before.data(), SAVED_SECTOR_SIZE);
    const ConstSectorSpan b(now.data(), SAVED_SECTOR_SIZE);
    const bool ebr = record.kind == RecordKind::ebr;
    std::vector<Range> covered{TABLE};
    if (mark_differs(a, b))
        covered.push_back(MARK);
    // An EBR's bytes before its table are not read as boot code or disk signature; changes there
    // fall to the count of other bytes.
    if (!ebr) {
        const Range code{0, DISK_SIGNATURE_OFFSET};
        covered.push_back(code);
        covered.push_back(SIGNATURE);
        if (differs_in(a, b, code)) {
            RecordDifference d = difference(DifferenceKind::boot_code);
            d.code_before = read_boot_code(a, Contents::mbr);
            d.code_now = read_boot_code(b, Contents::mbr);
            out.push_back(d);
        }
        if (differs_in(a, b, SIGNATURE))
            out.push_back(
                difference(DifferenceKind::disk_signature, disk_signature(a), disk_signature(b)));
    }
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i) {
        const Range entry{PARTITION_TABLE_OFFSET + i * PT_ENTRY_SIZE,
                          PARTITION_TABLE_OFFSET + (i + 1) * PT_ENTRY_SIZE};
        // Compares all 16 bytes, so a changed flag or CHS address also reports the entry.
        if (!differs_in(a, b, entry))
            continue;
        RecordDifference d = difference(DifferenceKind::entry);
        d.slot = i;
        d.ebr = ebr;
        if (!ebr) {
            // In a GPT disk's MBR the slots do not number the partitions, so 0 makes
            // difference_text write "entry 1 of the MBR".
            d.number = context.gpt_disk ? 0 : i + 1;
            d.entry_before = entry_facts(a, i, 0);
            d.entry_now = entry_facts(b, i, 0);
        } else {
            // The two entries of an EBR count from different places: a link from the start of the
            // extended partition, a logical partition from its own EBR. With the extended
            // partition at 2048 and this EBR at 10240, a link of 20480 leads to 22528 and a
            // logical start of 63 means 10303. An extended type on either side makes it a link, so
            // both sides get the same base.
            const bool link = is_extended_type(pt_byte(a, i, PT_System)) ||
                              is_extended_type(pt_byte(b, i, PT_System));
            const std::uint64_t base = link ? context.extended_start : record.first;
            d.link = link;
            d.number = !link && i == 0 ? context.first_logical : 0;
            d.entry_before = entry_facts(a, i, base);
            d.entry_now = entry_facts(b, i, base);
        }
        out.push_back(d);
    }
    add_mark(out, a, b);
    // Other bytes are counted in the first sector alone; compare_records reports the later ones by
    // whole sectors.
    const std::size_t first = std::min<std::size_t>(before.size(), context.sector_size);
    if (const std::uint64_t n = other_bytes(before.first(first), now.first(first), covered))
        out.push_back(difference(DifferenceKind::other_bytes, first, n));
}

void compare_boot_sector(std::vector<RecordDifference> &out, std::span<const std::uint8_t> before,
                         std::span<const std::uint8_t> now, const CompareContext &context)
{
    // The two spans have equal length here, so one limit fits both.
    const std::size_t read = std::min(before.size(), BOOT_RECORD_READ_SIZE);
    const BootRecord a = read_boot_record(before.first(read));
    const BootRecord b = read_boot_record(now.first(read));
    const BpbLayout layout = bpb_layout(a.contents);
    const auto code_differs = [&](Range code) {
        if (!differs_in(before, now, code))
            return;
        RecordDifference d = difference(DifferenceKind::boot_code);
        d.code_before = a.code;
        d.code_now = b.code;
        out.push_back(d);
    };
    // With different formats the same offsets mean different things, so fields are not compared
    // one by one. Bytes 0 to 509 are compared as a whole, which reports both boot codes, and the
    // mark is checked on its own.
    if (a.contents != b.contents) {
        RecordDifference d = difference(DifferenceKind::contents);
        d.contents_before = a.contents;
        d.contents_now = b.contents;
        out.push_back(d);
        code_differs({0, SIGNATURE_OFFSET});
        add_mark(out, ConstSectorSpan(before.data(), SAVED_SECTOR_SIZE),
                 ConstSectorSpan(now.data(), SAVED_SECTOR_SIZE));
        return;
    }
    code_differs(layout.code);
    const BpbFacts &x = a.bpb;
    const BpbFacts &y = b.bpb;
    // The raw bytes decide whether a field is reported; the parsed values are what the report
    // shows. The contents go along because the wording of a serial or a partition offset depends
    // on the format.
    const auto field = [&](const std::vector<Range> &at, DifferenceKind kind, std::uint64_t u,
                           std::uint64_t v) {
        if (differs_in(before, now, at)) {
            RecordDifference d = difference(kind, u, v);
            d.contents_before = a.contents;
            d.contents_now = b.contents;
            out.push_back(d);
        }
    };
    field(layout.hidden, DifferenceKind::hidden_sectors, x.hidden_sectors, y.hidden_sectors);
    field(layout.total, DifferenceKind::total_sectors, x.total_sectors, y.total_sectors);
    field(layout.serial, DifferenceKind::serial, x.serial, y.serial);
    if (differs_in(before, now, layout.label)) {
        RecordDifference d = difference(DifferenceKind::label);
        d.label_before = x.label;
        d.label_now = y.label;
        out.push_back(d);
    }
    add_mark(out, ConstSectorSpan(before.data(), SAVED_SECTOR_SIZE),
             ConstSectorSpan(now.data(), SAVED_SECTOR_SIZE));
    // What was reported above must be covered here, or the same bytes would be counted again as
    // other bytes.
    std::vector<Range> covered{layout.code};
    if (mark_differs(ConstSectorSpan(before.data(), SAVED_SECTOR_SIZE),
                     ConstSectorSpan(now.data(), SAVED_SECTOR_SIZE)))
        covered.push_back(MARK);
    for (const std::vector<Range> *ranges :
         {&layout.hidden, &layout.total, &layout.serial, &layout.label})
        covered.insert(covered.end(), ranges->begin(), ranges->end());
    // The first sector: the file system's own where it says, else the disk's.
    const std::size_t first = std::min<std::size_t>(
        before.size(), x.bytes_per_sector != 0 ? x.bytes_per_sector : context.sector_size);
    if (const std::uint64_t n = other_bytes(before.first(first), now.first(first), covered))
        out.push_back(difference(DifferenceKind::other_bytes, first, n));
}

// Works on spans of unequal length: a sector that one side lacks counts as differing. 1024 bytes
// against 1536, equal as far as both go, give 1 of 3 sectors of 512. A trailing part of a sector
// is not counted.
void count_sectors(std::vector<RecordDifference> &out, std::span<const std::uint8_t> before,
                   std::span<const std::uint8_t> now, std::size_t sector_size)
{
    const std::size_t count = std::max(before.size(), now.size()) / sector_size;
    std::uint64_t differ = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * sector_size;
        if (at + sector_size > before.size() || at + sector_size > now.size() ||
            !std::equal(before.begin() + static_cast<std::ptrdiff_t>(at),
                        before.begin() + static_cast<std::ptrdiff_t>(at + sector_size),
                        now.begin() + static_cast<std::ptrdiff_t>(at)))
            ++differ;
    }
    if (differ != 0)
        out.push_back(difference(DifferenceKind::sectors, count, differ));
}

std::string code_text(const BootCode &code)
{
    return boot_code_text(code);
}

// NTFS serials have 64 bits and print as 16 hex digits. The others print as two halves of 16 bits:
// 1A2B3C4D becomes "1A2B-3C4D".
std::string serial_text(std::uint64_t serial, Contents contents)
{
    char text[24];
    if (contents == Contents::ntfs)
        std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(serial));
    else
        std::snprintf(text, sizeof text, "%04X-%04X", static_cast<unsigned>(serial >> 16 & 0xFFFF),
                      static_cast<unsigned>(serial & 0xFFFF));
    return text;
}

std::string entry_text(const EntryFacts &e)
{
    if (e.type == 0 && e.start == 0 && e.size == 0)
        return "empty";
    char text[80];
    std::snprintf(text, sizeof text, "type %02X, start %llu, size %lu", e.type,
                  static_cast<unsigned long long>(e.start), static_cast<unsigned long>(e.size));
    return text;
}

} // namespace

// Equal bytes give an empty list. Otherwise the specific differences come first and the count of
// sectors, where there is one, last. context.sector_size must not be 0.
std::vector<RecordDifference> compare_records(const SetRecord &record,
                                              std::span<const std::uint8_t> before,
                                              std::span<const std::uint8_t> now,
                                              const CompareContext &context)
{
    std::vector<RecordDifference> out;
    const std::size_t size = context.sector_size;
    if (before.size() == now.size() && std::equal(before.begin(), before.end(), now.begin()))
        return out;
    // The comparisons by kind build 512-byte sector views and use one length for both spans, so
    // unequal or shorter input gets no more than a count.
    if (before.size() != now.size() || before.size() < SAVED_SECTOR_SIZE) {
        count_sectors(out, before, now, size);
        return out;
    }
    switch (record.kind) {
    case RecordKind::mbr:
    case RecordKind::ebr:
        compare_table(out, record, before, now, context);
        break;
    case RecordKind::boot_code:
    case RecordKind::boot_copy:
        compare_boot_sector(out, before, now, context);
        break;
    case RecordKind::gpt_primary:
    case RecordKind::gpt_backup:
    case RecordKind::gap:
    case RecordKind::bios_boot:
        break;
    }
    // A record longer than one sector gets the count too, since the comparisons above look mainly
    // at the first. A single sector gets it when nothing more specific was found, as for the GPT,
    // gap and BIOS boot kinds. A changed entry in a one-sector MBR is thus reported without a
    // count.
    if (before.size() > size || out.empty())
        count_sectors(out, before, now, size);
    return out;
}

const char *difference_kind_id(DifferenceKind kind)
{
    switch (kind) {
    case DifferenceKind::contents:
        return "contents";
    case DifferenceKind::boot_code:
        return "boot-code";
    case DifferenceKind::disk_signature:
        return "disk-signature";
    case DifferenceKind::entry:
        return "entry";
    case DifferenceKind::mark:
        return "mark";
    case DifferenceKind::hidden_sectors:
        return "hidden-sectors";
    case DifferenceKind::total_sectors:
        return "total-sectors";
    case DifferenceKind::serial:
        return "serial";
    case DifferenceKind::label:
        return "label";
    case DifferenceKind::other_bytes:
        return "other-bytes";
    case DifferenceKind::sectors:
        return "sectors";
    }
    return "unknown";
}

std::string difference_text(const RecordDifference &d)
{
    const std::string arrow = " \u2192 ";
    switch (d.kind) {
    case DifferenceKind::contents:
        return std::string("contents: ") + contents_name(d.contents_before) + arrow +
               contents_name(d.contents_now);
    case DifferenceKind::boot_code: {
        const std::string a = code_text(d.code_before);
        const std::string b = code_text(d.code_now);
        // Different bytes can be recognised as the same code; the suffix tells the reader why both
        // sides read alike.
        return "boot code: " + a + arrow + b + (a == b ? " (other bytes)" : "");
    }
    case DifferenceKind::disk_signature: {
        char text[64];
        std::snprintf(text, sizeof text, "disk signature: %08X%s%08X",
                      static_cast<unsigned>(d.before), arrow.c_str(), static_cast<unsigned>(d.now));
        return text;
    }
    case DifferenceKind::entry: {
        // The link is tested first, since it has no partition number. Without a number the slot is
        // named, counted from 1.
        const std::string which = d.link         ? std::string("the link to the next EBR")
                                  : d.number > 0 ? "partition " + std::to_string(d.number)
                                                 : "entry " + std::to_string(d.slot + 1) +
                                                       (d.ebr ? " of the EBR" : " of the MBR");
        return which + ": " + entry_text(d.entry_before) + arrow + entry_text(d.entry_now);
    }
    case DifferenceKind::mark:
        return std::string("55 AA mark: ") + (d.before != 0 ? "present" : "missing") + arrow +
               (d.now != 0 ? "present" : "missing");
    case DifferenceKind::hidden_sectors:
        return std::string(d.contents_now == Contents::exfat ? "partition offset: "
                                                             : "hidden sectors: ") +
               number_text(d.before) + arrow + number_text(d.now);
    case DifferenceKind::total_sectors:
        return "total sectors: " + number_text(d.before) + arrow + number_text(d.now);
    case DifferenceKind::serial:
        return "volume serial: " + serial_text(d.before, d.contents_before) + arrow +
               serial_text(d.now, d.contents_now);
    case DifferenceKind::label:
        // Labels are raw bytes from the disk and may hold control bytes, so they are escaped
        // before they are shown.
        return "label: \"" + escaped_text(d.label_before) + "\"" + arrow + "\"" +
               escaped_text(d.label_now) + "\"";
    case DifferenceKind::other_bytes:
        return number_text(d.now) + (d.now == 1 ? " other byte of the first sector differs"
                                                : " other bytes of the first sector differ");
    // now is the count that differs and before the total, so 3 and 1 read "1 of 3 sectors differ".
    case DifferenceKind::sectors:
        return number_text(d.now) + " of " + number_text(d.before) + " sectors differ";
    }
    return "";
}
