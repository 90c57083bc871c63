/*
 * Turns the first bytes of a disk or partition into a BootRecord and answers questions about it:
 * what it holds, how to word that, where its backup boot sector lies, and whether the two agree.
 * read_boot_record settles the contents first and then reads the boot code in their light, and the
 * later functions work from that record. first_sector_of sorts the kinds by what fills their first
 * 512 bytes, and the BPB, backup and hidden-sector functions branch on its answer. When the first
 * sector reads as zeros or unknown, intact_backup_copy works the other way round and looks for a
 * copy that describes itself consistently. No state is kept between calls.
 */
#include "mbr/boot_record.h"

#include "mbr/boot_formats.h"
#include "mbr/byte_match.h"
#include "mbr/mbr.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

using namespace std::string_view_literals;

namespace
{

// Counted in the filesystem's own sectors, so the byte offset depends on the sector size: 6144
// with 512-byte sectors, 49152 with 4096-byte ones.
constexpr std::uint64_t EXFAT_BACKUP_SECTOR = 12;
// Used just by intact_backup_copy, when the primary that would name the sector is lost. With a
// readable primary, backup_place takes the number from the BPB instead.
constexpr std::uint16_t FAT32_BACKUP_SECTOR = 6;
// What Windows changes in the primary alone: the dirty flags and use.
constexpr std::size_t EXFAT_VOLATILE[] = {106, 107, 112};
// The one byte check_backup leaves out for FAT12 and FAT16; FAT32 keeps its flag further on
// because its BPB is longer.
constexpr std::size_t FAT16_DIRTY = 0x25;
constexpr std::size_t FAT32_DIRTY = 0x41;

// Which kinds keep a BPB in their first sector.
bool has_bpb(Contents c)
{
    switch (first_sector_of(c)) {
    case FirstSector::fat12_16:
    case FirstSector::fat32:
    case FirstSector::ntfs:
    case FirstSector::exfat:
        return true;
    case FirstSector::table:
    case FirstSector::boot_loader:
    case FirstSector::no_code:
        break;
    }
    return false;
}

// Where the caller knows the place, the place alone decides the kind and the bytes aren't
// consulted. Unknown here means that read_boot_record must go by the contents.
Contents placed_kind(Place place)
{
    switch (place) {
    case Place::disk_start:
        return Contents::mbr;
    case Place::ebr:
        return Contents::ebr;
    case Place::minix_table:
        return Contents::minix_table;
    case Place::anywhere:
        break;
    }
    return Contents::unknown;
}

} // namespace

BootRecord read_boot_record(std::span<const std::uint8_t> bytes, SpanFacts facts)
{
    BootRecord r;
    r.place = facts.place;
    // Below 512 bytes neither a format nor a table can be tested, since recognise_format needs a
    // whole sector. Returning here also keeps the fixed-size first() below within the span.
    if (bytes.size() < SAVED_SECTOR_SIZE) {
        r.cut_short = true;
        r.code = read_boot_code(bytes, Contents::unknown);
        return r;
    }
    const ConstSectorSpan sector = bytes.first<SAVED_SECTOR_SIZE>();
    r.contents = placed_kind(facts.place);
    // Formats are tried before the partition table, so table entries are read only from a sector
    // that no format claimed. A kind given by the place skips both tests, and then partitions
    // isn't counted here.
    if (r.contents == Contents::unknown && !recognise_format(bytes, r)) {
        r.partitions = valid_table_entries(sector);
        if (r.partitions != 0)
            r.contents = Contents::mbr;
        else if (all_zero(sector))
            r.contents = Contents::zeros;
        // Runs even if a table or zeros were found: with the span ending early, a magic as far in
        // as Btrfs's could still lie unread. It needs both facts, so a short span that the caller
        // doesn't mark as ending early isn't reported as cut short.
        r.cut_short = facts.ends_early && bytes.size() < FORMATS_REACH;
    }
    // Must follow the choice of contents, which read_boot_code takes as its second argument.
    r.code = read_boot_code(sector, r.contents);
    return r;
}

namespace
{

// What each kind is called: its noun phrase, its name as lsblk -f shows it,
// and its id.
struct KindWords {
    // Carries its own article where the phrase needs one, because contents_text starts its
    // sentence with it.
    const char *name;
    // Not unique: LUKS1 and LUKS2 share one, as do the three Minix versions and the two RAID
    // superblocks.
    const char *short_name;
    // Different for each named kind, so this is the word to use where a kind must be told from the
    // others.
    const char *id;
};

KindWords words_of(Contents contents)
{
    // There is no default label, so a compiler that warns about unhandled enumerators points at a
    // kind added without words. The return after the switch covers a value outside the
    // enumeration.
    switch (contents) {
    case Contents::unknown:
        return {"unknown contents", "unknown", "unknown"};
    case Contents::zeros:
        return {"zeros", "zeros", "zeros"};
    case Contents::mbr:
        return {"the MBR", "MBR", "mbr"};
    case Contents::ebr:
        return {"an extended boot record", "EBR", "ebr"};
    case Contents::gpt_header:
        return {"the GUID partition table", "GPT", "gpt-header"};
    case Contents::fat12:
        return {"FAT12", "FAT12", "fat12"};
    case Contents::fat16:
        return {"FAT16", "FAT16", "fat16"};
    case Contents::fat32:
        return {"FAT32", "FAT32", "fat32"};
    case Contents::exfat:
        return {"exFAT", "exfat", "exfat"};
    case Contents::ntfs:
        return {"NTFS", "ntfs", "ntfs"};
    case Contents::bitlocker:
        return {"BitLocker", "BitLocker", "bitlocker"};
    case Contents::ext2:
        return {"ext2", "ext2", "ext2"};
    case Contents::ext3:
        return {"ext3", "ext3", "ext3"};
    case Contents::ext4:
        return {"ext4", "ext4", "ext4"};
    case Contents::xfs:
        return {"XFS", "xfs", "xfs"};
    case Contents::btrfs:
        return {"Btrfs", "btrfs", "btrfs"};
    case Contents::luks1:
        return {"LUKS1", "crypto_LUKS", "luks1"};
    case Contents::luks2:
        return {"LUKS2", "crypto_LUKS", "luks2"};
    case Contents::linux_swap:
        return {"Linux swap", "swap", "linux-swap"};
    case Contents::minix_table:
        return {"a Minix subpartition table", "Minix table", "minix-subpartition-table"};
    case Contents::f2fs:
        return {"F2FS", "f2fs", "f2fs"};
    case Contents::minix_v1:
        return {"Minix v1", "minix", "minix-v1"};
    case Contents::minix_v2:
        return {"Minix v2", "minix", "minix-v2"};
    case Contents::minix_v3:
        return {"Minix v3", "minix", "minix-v3"};
    case Contents::udf:
        return {"UDF", "udf", "udf"};
    case Contents::iso9660:
        return {"ISO 9660", "iso9660", "iso9660"};
    case Contents::hfs:
        return {"HFS", "hfs", "hfs"};
    case Contents::hfsplus:
        return {"HFS+", "hfsplus", "hfsplus"};
    case Contents::squashfs:
        return {"SquashFS", "squashfs", "squashfs"};
    case Contents::jfs:
        return {"JFS", "jfs", "jfs"};
    case Contents::reiserfs:
        return {"ReiserFS", "reiserfs", "reiserfs"};
    case Contents::nilfs2:
        return {"NILFS2", "nilfs2", "nilfs2"};
    case Contents::bcache:
        return {"bcache", "bcache", "bcache"};
    case Contents::lvm2:
        return {"an LVM2 physical volume", "LVM2_member", "lvm2-pv"};
    case Contents::linux_raid_1_1:
        return {"a Linux RAID member (superblock 1.1)", "linux_raid_member", "linux-raid-1-1"};
    case Contents::linux_raid_1_2:
        return {"a Linux RAID member (superblock 1.2)", "linux_raid_member", "linux-raid-1-2"};
    }
    return {"unknown contents", "unknown", "unknown"};
}

} // namespace

const char *contents_name(Contents contents)
{
    return words_of(contents).name;
}

const char *contents_short_name(Contents contents)
{
    return words_of(contents).short_name;
}

const char *contents_id(Contents contents)
{
    return words_of(contents).id;
}

std::span<const Contents> every_contents()
{
    // Static storage keeps the array alive after the return; the span handed out only points at
    // it. The order must follow the enumeration from zero without gaps for the size check below to
    // mean anything.
    static constexpr Contents EVERY[] = {
        Contents::unknown,    Contents::zeros,          Contents::mbr,
        Contents::ebr,        Contents::gpt_header,     Contents::fat12,
        Contents::fat16,      Contents::fat32,          Contents::exfat,
        Contents::ntfs,       Contents::bitlocker,      Contents::ext2,
        Contents::ext3,       Contents::ext4,           Contents::xfs,
        Contents::btrfs,      Contents::luks1,          Contents::luks2,
        Contents::linux_swap, Contents::minix_table,    Contents::f2fs,
        Contents::minix_v1,   Contents::minix_v2,       Contents::minix_v3,
        Contents::udf,        Contents::iso9660,        Contents::hfs,
        Contents::hfsplus,    Contents::squashfs,       Contents::jfs,
        Contents::reiserfs,   Contents::nilfs2,         Contents::bcache,
        Contents::lvm2,       Contents::linux_raid_1_1, Contents::linux_raid_1_2,
    };
    // The last value closes the list; a new one goes after it, and here.
    static_assert(std::size(EVERY) == static_cast<std::size_t>(Contents::linux_raid_1_2) + 1);
    return EVERY;
}

std::string contents_text(const BootRecord &record)
{
    if (record.contents == Contents::unknown)
        return record.cut_short ? "unknown (too few bytes read to tell)" : "unknown";
    // A table found by its entries is worded with their number, such as "an MBR with 2
    // partitions". At the start of the disk the record falls through to "the MBR".
    if (record.contents == Contents::mbr && record.place != Place::disk_start &&
        record.partitions != 0) {
        char text[40];
        std::snprintf(text, sizeof text, "an MBR with %u partition%s", record.partitions,
                      record.partitions == 1 ? "" : "s");
        return text;
    }
    std::string out = contents_name(record.contents);
    if (!has_bpb(record.contents))
        return out;
    const BpbFacts &bpb = record.bpb;
    if (bpb.has_serial)
        out += ", volume serial " + record.serial;
    if (!bpb.label.empty())
        out += ", label " + bpb.label;
    // Large enough for the longest case: two 20-digit numbers and the exFAT wording come to 69
    // characters and the terminator.
    char numbers[96];
    // hidden_sectors serves two formats' fields: exFAT calls its value the partition offset, the
    // others hidden sectors.
    std::snprintf(numbers, sizeof numbers, ", %llu sectors, %s %llu",
                  static_cast<unsigned long long>(bpb.total_sectors),
                  record.contents == Contents::exfat ? "partition offset" : "hidden sectors",
                  static_cast<unsigned long long>(bpb.hidden_sectors));
    return out + numbers;
}

std::string sector_holds_text(const BootRecord &record)
{
    // Tested before the code, so a sector of nothing but zeros reads "zeros", and "no boot code
    // (zeros)" is left to sectors with other contents.
    if (record.contents == Contents::zeros || record.contents == Contents::ebr ||
        record.code.id == BootCodeId::not_boot_code)
        return contents_name(record.contents);
    if (record.code.id == BootCodeId::zeros)
        return "no boot code (zeros)";
    if (record.code.id == BootCodeId::unknown)
        return "no known boot code";
    return boot_code_text(record.code);
}

// Moving a kind to another group changes whether it has a BPB, where its backup is sought and what
// check_backup compares, so those callers must be checked with it.
FirstSector first_sector_of(Contents contents)
{
    switch (contents) {
    // Unknown contents share the table group, which means no BPB is assumed and no backup place is
    // given.
    case Contents::unknown:
    case Contents::mbr:
    case Contents::ebr:
    case Contents::minix_table:
    // ISO 9660 and UDF leave the start of the volume free, and hybrid images put a partition table
    // there.
    case Contents::iso9660:
    case Contents::udf:
        return FirstSector::table;
    case Contents::fat12:
    case Contents::fat16:
        return FirstSector::fat12_16;
    case Contents::fat32:
        return FirstSector::fat32;
    case Contents::ntfs:
        return FirstSector::ntfs;
    case Contents::exfat:
        return FirstSector::exfat;
    case Contents::ext2:
    case Contents::ext3:
    case Contents::ext4:
    case Contents::btrfs:
    case Contents::f2fs:
    case Contents::minix_v1:
    case Contents::minix_v2:
    case Contents::minix_v3:
    case Contents::hfs:
    case Contents::hfsplus:
    case Contents::jfs:
    case Contents::reiserfs:
    case Contents::nilfs2:
    case Contents::lvm2:
    case Contents::bcache:
    // Superblock 1.2 lies 4 KiB in and leaves the first sector free, while 1.1 starts at byte 0
    // and so stands in the last group.
    case Contents::linux_raid_1_2:
        return FirstSector::boot_loader;
    case Contents::zeros:
    case Contents::gpt_header:
    case Contents::bitlocker:
    case Contents::xfs:
    case Contents::luks1:
    case Contents::luks2:
    case Contents::linux_swap:
    case Contents::squashfs:
    case Contents::linux_raid_1_1:
        break;
    }
    return FirstSector::no_code;
}

BootSectorKind boot_sector_kind(Contents contents)
{
    switch (first_sector_of(contents)) {
    case FirstSector::fat12_16:
        return BootSectorKind::fat12_16;
    case FirstSector::fat32:
        return BootSectorKind::fat32;
    case FirstSector::ntfs:
        return BootSectorKind::ntfs;
    // exFAT has a BPB by has_bpb but no kind here, so check_hidden_sectors answers not_applicable
    // for it.
    case FirstSector::exfat:
    case FirstSector::table:
    case FirstSector::boot_loader:
    case FirstSector::no_code:
        break;
    }
    return BootSectorKind::none;
}

// The bytes that belong to the volume and not to the boot code. Bytes 0 to 2, the jump, lie
// outside them. Code starts at byte 62 in FAT12/16, 90 in FAT32 and 84 in NTFS, just after the
// second number of each range.
std::optional<ByteRange> kept_bpb_range(BootSectorKind kind)
{
    switch (kind) {
    case BootSectorKind::fat12_16:
        return ByteRange{3, 61};
    case BootSectorKind::fat32:
        return ByteRange{3, 89};
    case BootSectorKind::ntfs:
        return ByteRange{3, 83};
    case BootSectorKind::none:
        break;
    }
    return std::nullopt;
}

// True means the first sector holds data that replacing it would destroy. The list is separate
// from first_sector_of, so a new kind needs a decision in both.
bool never_overwritten(const BootRecord &record, std::uint32_t sector_size)
{
    switch (record.contents) {
    // Tables, headers and superblocks in the first 512 bytes.
    case Contents::mbr:
    case Contents::ebr:
    case Contents::minix_table:
    case Contents::gpt_header:
    case Contents::xfs:
    case Contents::luks1:
    case Contents::luks2:
    case Contents::bitlocker:
    case Contents::linux_swap:
    case Contents::squashfs:
    case Contents::linux_raid_1_1:
        return true;
    // A superblock at 1 KiB (LVM2's label in one of the first four sectors)
    // lies in the first sector of a larger one.
    case Contents::f2fs:
    case Contents::minix_v1:
    case Contents::minix_v2:
    case Contents::minix_v3:
    case Contents::hfs:
    case Contents::hfsplus:
    case Contents::nilfs2:
    case Contents::lvm2:
        // With 4096-byte sectors, writing the first one covers a superblock at byte 1024, so the
        // answer is true. With 512-byte sectors it depends on format_at: an LVM2 label at byte 512
        // is out of reach, one at byte 0 is not.
        return sector_size > SAVED_SECTOR_SIZE || record.format_at < SAVED_SECTOR_SIZE;
    // The first 512 bytes are the boot sector's own, or left to a boot loader.
    case Contents::unknown:
    case Contents::zeros:
    case Contents::fat12:
    case Contents::fat16:
    case Contents::fat32:
    case Contents::exfat:
    case Contents::ntfs:
    case Contents::ext2:
    case Contents::ext3:
    case Contents::ext4:
    case Contents::btrfs:
    case Contents::udf:
    case Contents::iso9660:
    case Contents::jfs:
    case Contents::reiserfs:
    case Contents::bcache:
    case Contents::linux_raid_1_2:
        return false;
    }
    // A value outside the enumeration counts as not to be overwritten.
    return true;
}

BpbDifference bpb_difference(const BpbFacts &a, const BpbFacts &b)
{
    // A serial on one side alone is a difference, whatever the two strings hold.
    return {a.has_serial != b.has_serial || a.serial != b.serial,
            a.total_sectors != b.total_sectors};
}

// Compares the first 512 bytes only, whatever the volume's sector size; check_backup covers the
// whole sector. Spans too short to compare count as different.
bool exfat_differs_beyond_volatile(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    if (a.size() < SAVED_SECTOR_SIZE || b.size() < SAVED_SECTOR_SIZE)
        return true;
    for (std::size_t i = 0; i < SAVED_SECTOR_SIZE; ++i)
        if (a[i] != b[i] && std::find(std::begin(EXFAT_VOLATILE), std::end(EXFAT_VOLATILE), i) ==
                                std::end(EXFAT_VOLATILE))
            return true;
    return false;
}

// Gives the same place twice, as a byte offset and as a sector number in the filesystem's own
// size. FAT32 with backup sector 6 and 512-byte sectors gives byte 3072.
std::optional<BackupPlace> backup_place(const BootRecord &record)
{
    const BpbFacts &bpb = record.bpb;
    switch (first_sector_of(record.contents)) {
    case FirstSector::fat32:
        // Both values mean that the volume names no backup sector.
        if (bpb.fat32_backup_sector == 0 || bpb.fat32_backup_sector == 0xFFFF)
            return std::nullopt;
        return BackupPlace{std::uint64_t{bpb.fat32_backup_sector} * bpb.bytes_per_sector,
                           bpb.fat32_backup_sector, bpb.bytes_per_sector};
    case FirstSector::ntfs:
        // Sector counts come from the disk: a product past 64 bits is no place.
        if (bpb.total_sectors > UINT64_MAX / bpb.bytes_per_sector)
            return std::nullopt;
        // The total leaves out the copy itself, so it is also the copy's sector number: a total of
        // 2047 puts it at byte 1048064, the last sector of a 1 MiB partition.
        return BackupPlace{bpb.total_sectors * bpb.bytes_per_sector, bpb.total_sectors,
                           bpb.bytes_per_sector};
    case FirstSector::exfat:
        // The constant is 64 bits wide, so the shift is done in 64 bits: a shift of 9 gives 6144.
        return BackupPlace{EXFAT_BACKUP_SECTOR << bpb.exfat_sector_shift, EXFAT_BACKUP_SECTOR,
                           bpb.bytes_per_sector};
    case FirstSector::fat12_16:
    case FirstSector::table:
    case FirstSector::boot_loader:
    case FirstSector::no_code:
        break;
    }
    return std::nullopt;
}

namespace
{

// A copy of a boot sector that ends with 55 AA and describes no more than
// the partition holds.
bool copy_fits(const BootRecord &copy, std::span<const std::uint8_t> bytes,
               const PartitionBytes &partition)
{
    const std::uint64_t size = copy.bpb.bytes_per_sector;
    // The order matters: the length is checked before first() takes 512 bytes, and both sizes are
    // known to be nonzero before anything is divided by them. The last test keeps the product
    // below within 64 bits.
    if (bytes.size() < SAVED_SECTOR_SIZE || !mbr_signature_ok(bytes.first<SAVED_SECTOR_SIZE>()) ||
        size == 0 || partition.sector_size == 0 ||
        partition.sectors > UINT64_MAX / partition.sector_size)
        return false;
    // Converts the partition's length into the copy's sectors. A partition of 2048 sectors of 512
    // bytes holds at most 256 sectors of 4096.
    return copy.bpb.total_sectors <= partition.sectors * partition.sector_size / size;
}

// Looks for a copy of one kind at one sector, under one guessed sector size; nullopt means this
// guess failed and the caller goes on to the next.
std::optional<IntactCopy> copy_at(std::span<const std::uint8_t> start, std::uint64_t sector,
                                  std::uint32_t size, Contents kind,
                                  const PartitionBytes &partition)
{
    const std::uint64_t at = sector * size;
    if (at + SAVED_SECTOR_SIZE > start.size())
        return std::nullopt;
    const auto bytes = start.subspan(static_cast<std::size_t>(at), SAVED_SECTOR_SIZE);
    // A copy ends in 55 AA: the cheap test first, for the many spans of zeros.
    if (!mbr_signature_ok(bytes.first<SAVED_SECTOR_SIZE>()))
        return std::nullopt;
    BootRecord copy = read_boot_record(bytes);
    // The copy must confirm the guess that led to it. Byte 6144 is both FAT32's sector 6 at 1024
    // bytes and exFAT's sector 12 at 512, so kind and size must both agree. A FAT32 copy must also
    // name its own sector as the backup.
    if (copy.contents != kind || copy.bpb.bytes_per_sector != size ||
        (kind == Contents::fat32 && copy.bpb.fat32_backup_sector != sector) ||
        !copy_fits(copy, bytes, partition))
        return std::nullopt;
    return IntactCopy{sector, std::move(copy)};
}

} // namespace

std::optional<IntactCopy> intact_backup_copy(const PartitionBytes &partition)
{
    const Contents primary = read_boot_record(partition.start).contents;
    // A first sector that reads as anything else is left to speak for itself, so a leftover copy
    // from an earlier format can't override it.
    if (primary != Contents::zeros && primary != Contents::unknown)
        return std::nullopt;
    // The lost primary can't tell the sector size, so 512, 1024, 2048 and 4096 are tried in turn.
    // The furthest guess needs 49664 bytes of start; where fewer were read, copy_at turns the
    // guess down.
    for (std::uint32_t size = SAVED_SECTOR_SIZE; size <= 4096; size *= 2) {
        if (auto fat =
                copy_at(partition.start, FAT32_BACKUP_SECTOR, size, Contents::fat32, partition))
            return fat;
        if (auto exfat =
                copy_at(partition.start, EXFAT_BACKUP_SECTOR, size, Contents::exfat, partition))
            return exfat;
    }
    // NTFS's copy is the sector after its total, which ends the partition.
    const std::span<const std::uint8_t> last = partition.last_sector;
    if (partition.sectors == 0 || partition.sectors > UINT64_MAX / partition.sector_size)
        return std::nullopt;
    const std::uint64_t last_at = (partition.sectors - 1) * partition.sector_size;
    // The device's last sector may be larger than the filesystem's, so each 512-byte step in it is
    // tried: a 4096-byte sector gives eight places.
    for (std::size_t at = 0; at + SAVED_SECTOR_SIZE <= last.size(); at += SAVED_SECTOR_SIZE) {
        const auto bytes = last.subspan(at, SAVED_SECTOR_SIZE);
        if (!mbr_signature_ok(bytes.first<SAVED_SECTOR_SIZE>()))
            continue;
        BootRecord copy = read_boot_record(bytes);
        if (copy.contents != Contents::ntfs || !copy_fits(copy, bytes, partition))
            continue;
        const std::optional<BackupPlace> place = backup_place(copy);
        // The copy must lie where its own total puts it. In 256 sectors of 4096 bytes the last
        // starts at 1044480; a total of 2047 sectors of 512 gives 1048064, so only the copy at
        // 3584 within it matches.
        if (place && place->byte_offset == last_at + at)
            return IntactCopy{place->fs_sector, std::move(copy)};
    }
    return std::nullopt;
}

HiddenCheck check_hidden_sectors(const BootRecord &record, std::uint64_t partition_start,
                                 std::optional<std::uint64_t> ebr_sector)
{
    if (boot_sector_kind(record.contents) == BootSectorKind::none)
        return HiddenCheck::not_applicable;
    const std::uint64_t hidden = record.bpb.hidden_sectors;
    if (hidden == partition_start)
        return HiddenCheck::matches;
    // Some logical partitions count their hidden sectors from their EBR and not from the start of
    // the disk: with the EBR at 204800 and the partition at 206848, 2048 matches. The less-than
    // test keeps the subtraction from wrapping.
    if (ebr_sector && *ebr_sector < partition_start && hidden == partition_start - *ebr_sector)
        return HiddenCheck::matches_ebr;
    return HiddenCheck::differs;
}

BackupCheck check_backup(const BootRecord &record, std::span<const std::uint8_t> primary,
                         std::span<const std::uint8_t> backup)
{
    // Stays empty for NTFS and exFAT; an empty optional equals no index, so the loop then skips
    // nothing on its account.
    std::optional<std::size_t> skip;
    switch (first_sector_of(record.contents)) {
    case FirstSector::fat12_16:
        skip = FAT16_DIRTY;
        break;
    case FirstSector::fat32:
        skip = FAT32_DIRTY;
        break;
    case FirstSector::ntfs:
    case FirstSector::exfat:
        break;
    case FirstSector::table:
    case FirstSector::boot_loader:
    case FirstSector::no_code:
        return BackupCheck::not_applicable;
    }
    const std::size_t size = record.bpb.bytes_per_sector;
    // The size comes from the volume's own BPB, so it is checked against both spans before it
    // bounds the loop. A value below 512 is no usable sector size.
    if (size < SAVED_SECTOR_SIZE || primary.size() < size || backup.size() < size)
        return BackupCheck::cannot_tell;
    for (std::size_t i = 0; i < size; ++i) {
        if (primary[i] == backup[i] || i == skip)
            continue;
        // exFAT has three changing bytes, more than skip can hold, so they are looked up in the
        // list.
        if (record.contents == Contents::exfat &&
            std::find(std::begin(EXFAT_VOLATILE), std::end(EXFAT_VOLATILE), i) !=
                std::end(EXFAT_VOLATILE))
            continue;
        return BackupCheck::differs;
    }
    return BackupCheck::same;
}

NextStageCheck check_next_stage(const BootCode &code, std::uint64_t disk_sectors,
                                std::span<const std::uint8_t> next_sector)
{
    if (code.id != BootCodeId::grub2)
        return NextStageCheck::not_applicable;
    // Sectors count from 0, so a disk of 2048 sectors ends at 2047 and an address equal to the
    // count is already past it. This comes before the look at next_sector, which means nothing for
    // such an address.
    if (code.next_stage_lba >= disk_sectors)
        return NextStageCheck::past_end;
    if (!is_grub_diskboot(next_sector))
        return NextStageCheck::not_diskboot;
    return NextStageCheck::ok;
}

// Sorts each entry's flag byte into active (0x80), inactive (0) or odd. Flags 80, 00, 01, 00 give
// one active entry and an odd_mask of 4, bit 2 standing for the third entry.
BootFlags check_boot_flags(ConstSectorSpan mbr, const BootCode &code)
{
    BootFlags flags;
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i) {
        const std::uint8_t flag = pt_byte(mbr, i, PT_Active);
        if (flag == 0x80)
            ++flags.active;
        else if (flag != 0)
            flags.odd_mask = static_cast<std::uint8_t>(flags.odd_mask | 1u << i);
    }
    // Code that starts the active partition needs exactly one, so none is as much a problem as
    // two. For other code the count is reported without being called a problem.
    flags.active_problem = code.starts_active && flags.active != 1;
    return flags;
}
