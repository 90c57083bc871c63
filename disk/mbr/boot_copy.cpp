/*
 * Decides whether a file system's boot sectors may be overwritten from their backup, or the backup
 * from them, without doing any I/O or keeping state. The caller first asks from_copy_places or
 * to_copy_place where the backup lies, reads those bytes itself, then hands them to
 * check_from_copy or check_to_copy. Each check stops at the first fault it meets, and a result of
 * CopyFault::none means the write may go ahead. Both directions share the placing, BPB-fit and
 * comparison helpers, so they agree on where the copy is and on what counts as equal.
 */
#include "mbr/boot_copy.h"

#include "mbr/mbr.h"

#include <algorithm>

namespace
{

constexpr std::size_t EXFAT_REGION_SECTORS = 12;
constexpr std::size_t EXFAT_CHECKSUM_SECTOR = 11;
constexpr std::uint64_t EXFAT_COPY_SECTOR = 12;
constexpr std::size_t EXFAT_VOLATILE[] = {106, 107, 112};
constexpr std::uint64_t FAT32_DEFAULT_COPY = 6;
constexpr std::uint64_t FAT32_BOOT_SECTORS = 3;
constexpr std::size_t FAT_RESERVED = 14;
constexpr std::size_t FAT32_FSINFO = 48;
constexpr std::size_t FAT32_DIRTY = 0x41;
// FSInfo's free-cluster count and next free cluster: hints that the system
// updates in the primary alone.
constexpr std::size_t FSINFO_HINTS = 488;
constexpr std::size_t FSINFO_HINTS_SIZE = 8;

// An empty result covers both damaged sectors and recognised formats without a copy; callers that
// must tell these apart look at the contents again.
std::optional<CopyKind> kind_of(Contents contents)
{
    switch (first_sector_of(contents)) {
    case FirstSector::fat32:
        return CopyKind::fat32;
    case FirstSector::ntfs:
        return CopyKind::ntfs;
    case FirstSector::exfat:
        return CopyKind::exfat;
    case FirstSector::fat12_16:
    case FirstSector::table:
    case FirstSector::boot_loader:
    case FirstSector::no_code:
        break;
    }
    return std::nullopt;
}

std::uint64_t partition_bytes(const PartitionPlace &p)
{
    // Saturates instead of wrapping: with 512-byte sectors, a count of 2^55 exceeds UINT64_MAX /
    // 512 = 2^55 - 1 and gives UINT64_MAX. The sector size must not be zero.
    return p.sectors > UINT64_MAX / p.sector_size ? UINT64_MAX : p.sectors * p.sector_size;
}

bool is_exfat_volatile(std::size_t i)
{
    return std::find(std::begin(EXFAT_VOLATILE), std::end(EXFAT_VOLATILE), i) !=
           std::end(EXFAT_VOLATILE);
}

std::optional<CopyPlace> place_of(CopyKind kind, std::uint32_t fs, std::uint64_t fat32_sector,
                                  const PartitionPlace &partition)
{
    // Rounds down to whole file-system sectors, and fs must not be zero. A partition of 2049
    // sectors of 512 bytes has room for 256 sectors of 4096, so NTFS's copy lies at sector 255.
    const std::uint64_t room = partition_bytes(partition) / fs;
    CopyPlace place;
    place.kind = kind;
    place.fs_sector_size = fs;
    std::uint64_t sectors = 0;
    switch (kind) {
    case CopyKind::fat32:
        place.fs_sector = fat32_sector;
        sectors = FAT32_BOOT_SECTORS;
        break;
    case CopyKind::ntfs:
        // With no room the subtraction below would wrap; with one sector the copy would be the
        // boot sector itself.
        if (room < 2)
            return std::nullopt;
        place.fs_sector = room - 1;
        sectors = 1;
        break;
    case CopyKind::exfat:
        place.fs_sector = EXFAT_COPY_SECTOR;
        sectors = EXFAT_REGION_SECTORS;
        break;
    }
    // The copy must end inside the partition: exFAT needs 12 + 12 = 24 sectors, so a room of 24
    // passes and 23 does not.
    if (place.fs_sector + sectors > room)
        return std::nullopt;
    place.offset = place.fs_sector * fs;
    place.bytes = sectors * fs;
    return place;
}

std::uint32_t sector_size_of(const BootRecord &record)
{
    return record.bpb.bytes_per_sector;
}

// The two sets of boot sectors alike but for what the system changes in the
// primary alone.
bool same_boot_sectors(CopyKind kind, std::span<const std::uint8_t> a,
                       std::span<const std::uint8_t> b, const CopyPlace &place)
{
    // A short or failed read counts as different, never as the same, and the indexing below relies
    // on this length.
    if (a.size() < place.bytes || b.size() < place.bytes)
        return false;
    const std::size_t fs = place.fs_sector_size;
    // The hints are skipped only when a, the primary in both callers, puts FSInfo in sector 1.
    // With 512-byte sectors that leaves out bytes 1000 to 1007.
    const bool fsinfo_at_1 = kind == CopyKind::fat32 && le16(a, FAT32_FSINFO) == 1;
    for (std::size_t i = 0; i < place.bytes; ++i) {
        if (a[i] == b[i])
            continue;
        // The index runs from the start of the whole set, so only the first sector's flag is
        // skipped; byte 0x41 of the next two sectors must still match.
        if (kind == CopyKind::fat32 && i == FAT32_DIRTY)
            continue;
        if (fsinfo_at_1 && i >= fs + FSINFO_HINTS && i < fs + FSINFO_HINTS + FSINFO_HINTS_SIZE)
            continue;
        if (kind == CopyKind::exfat && is_exfat_volatile(i))
            continue;
        return false;
    }
    return true;
}

bool copy_valid(const CopyRead &read)
{
    // Demands the full set, not just a good first sector, because check_from_copy goes on to
    // compare and checksum all of it.
    return read.bytes.size() >= read.place.bytes &&
           valid_boot_sector(read.place.kind, read.bytes, read.place.fs_sector_size);
}

BootRecord record_of(std::span<const std::uint8_t> bytes)
{
    return read_boot_record(bytes.first(std::min(bytes.size(), BOOT_RECORD_READ_SIZE)));
}

} // namespace

std::uint32_t exfat_boot_checksum(std::span<const std::uint8_t> region, std::size_t sector_size)
{
    std::uint32_t sum = 0;
    const std::size_t bytes = sector_size * EXFAT_CHECKSUM_SECTOR;
    for (std::size_t i = 0; i < bytes && i < region.size(); ++i) {
        if (is_exfat_volatile(i))
            continue;
        // Rotates the sum right by one bit, then adds the byte modulo 2^32: a sum of 3 and a byte
        // of 5 give 0x80000000 + 1 + 5 = 0x80000006. Skipped bytes cause no rotation either.
        sum = ((sum & 1) != 0 ? 0x80000000u : 0u) + (sum >> 1) + region[i];
    }
    return sum;
}

bool exfat_checksum_matches(std::span<const std::uint8_t> region, std::size_t sector_size)
{
    // A sector size below 4 would leave the loop nothing to compare, and so report a match.
    if (sector_size < 4 || region.size() < sector_size * EXFAT_REGION_SECTORS)
        return false;
    const std::uint32_t sum = exfat_boot_checksum(region, sector_size);
    const std::size_t at = sector_size * EXFAT_CHECKSUM_SECTOR;
    for (std::size_t i = 0; i + 4 <= sector_size; i += 4)
        if (le32(region, at + i) != sum)
            return false;
    return true;
}

std::uint64_t fat32_copy_sector(const BootRecord &boot, std::span<const std::uint8_t> boot_bytes)
{
    if (boot.contents != Contents::fat32 || boot_bytes.size() < SAVED_SECTOR_SIZE)
        return FAT32_DEFAULT_COPY;
    const std::uint64_t field = boot.bpb.fat32_backup_sector;
    const std::uint64_t reserved = le16(boot_bytes, FAT_RESERVED);
    // A field below 3 would overlap the primary set. With 32 reserved sectors 29 is the highest
    // accepted, since 30 + 3 passes the end. The fallback is not held against the reserved count
    // here; check_to_copy does that.
    return field >= FAT32_BOOT_SECTORS && field + FAT32_BOOT_SECTORS <= reserved
               ? field
               : FAT32_DEFAULT_COPY;
}

bool valid_boot_sector(CopyKind kind, std::span<const std::uint8_t> sector,
                       std::uint32_t fs_sector_size)
{
    if (sector.size() < SAVED_SECTOR_SIZE ||
        !mbr_signature_ok(ConstSectorSpan(sector.data(), SAVED_SECTOR_SIZE)))
        return false;
    const BootRecord record = record_of(sector);
    // The size must match because the copy's offset and length were computed from it.
    return kind_of(record.contents) == kind && sector_size_of(record) == fs_sector_size;
}

bool bpb_fits(const BootRecord &record, CopyKind kind, const PartitionPlace &partition)
{
    const BpbFacts &bpb = record.bpb;
    const std::uint32_t fs = bpb.bytes_per_sector;
    if (fs == 0)
        return false;
    const std::uint64_t room = partition_bytes(partition) / fs;
    // An NTFS volume in a room of 2048 sectors must claim exactly 2047; the other kinds may be
    // smaller than their partition.
    const bool total_fits = kind == CopyKind::ntfs ? room != 0 && bpb.total_sectors == room - 1
                                                   : bpb.total_sectors <= room;
    const std::uint64_t hidden = bpb.hidden_sectors;
    const std::uint64_t start = partition.first;
    // A start at sector 2048 of 512 bytes is 256 in 4096-byte units. The remainder test keeps a
    // rounded quotient from matching.
    const bool own_units = fs != partition.sector_size && start * partition.sector_size % fs == 0 &&
                           hidden == start * partition.sector_size / fs;
    // Requiring the EBR to lie before the start keeps the subtraction from wrapping.
    const bool ebr_relative = partition.ebr_sector && *partition.ebr_sector < start &&
                              hidden == start - *partition.ebr_sector;
    return total_fits && (hidden == 0 || hidden == start || own_units || ebr_relative);
}

std::vector<CopyPlace> from_copy_places(const BootRecord &boot,
                                        std::span<const std::uint8_t> boot_bytes,
                                        const PartitionPlace &partition)
{
    std::vector<CopyPlace> places;
    if (const std::optional<CopyKind> kind = kind_of(boot.contents)) {
        if (auto place = place_of(*kind, sector_size_of(boot), fat32_copy_sector(boot, boot_bytes),
                                  partition))
            places.push_back(*place);
        return places;
    }
    // The recogniser accepts sector sizes up to 4096, so no copy could pass valid_boot_sector at a
    // larger one.
    if (partition.sector_size > 4096)
        return places;
    for (CopyKind kind : {CopyKind::fat32, CopyKind::ntfs, CopyKind::exfat})
        if (auto place = place_of(kind, partition.sector_size, FAT32_DEFAULT_COPY, partition))
            places.push_back(*place);
    return places;
}

CopyCheck check_from_copy(const BootRecord &boot, std::span<const std::uint8_t> boot_bytes,
                          std::span<const CopyRead> reads, const PartitionPlace &partition)
{
    CopyCheck check;
    const std::optional<CopyKind> own = kind_of(boot.contents);
    const bool damaged = boot.contents == Contents::unknown || boot.contents == Contents::zeros;
    // A file system the recogniser knows is no damaged boot sector: a stale
    // copy of an earlier one must not go over it.
    if (!own && !damaged) {
        check.fault = CopyFault::other_kind;
        return check;
    }
    const CopyRead *taken = nullptr;
    for (const CopyRead &read : reads) {
        if ((own && read.place.kind != *own) || !copy_valid(read))
            continue;
        // A second valid copy ends the search without a choice, since nothing here tells which
        // file system is the current one.
        if (taken != nullptr) {
            check.fault = CopyFault::ambiguous;
            return check;
        }
        taken = &read;
    }
    if (taken == nullptr) {
        check.fault = own ? CopyFault::copy_invalid : CopyFault::no_copy;
        return check;
    }
    // Set before the remaining checks, so a misfit, checksum or same result still tells the caller
    // which copy was meant.
    check.place = taken->place;
    const CopyKind kind = taken->place.kind;
    // The fit is judged on the copy's own BPB, as the boot sector may be damaged.
    if (!bpb_fits(record_of(taken->bytes), kind, partition))
        check.fault = CopyFault::copy_misfit;
    else if (kind == CopyKind::exfat &&
             !exfat_checksum_matches(taken->bytes, taken->place.fs_sector_size))
        check.fault = CopyFault::checksum;
    else if (same_boot_sectors(kind, boot_bytes, taken->bytes, taken->place))
        check.fault = CopyFault::same;
    return check;
}

std::optional<CopyPlace> to_copy_place(const BootRecord &boot,
                                       std::span<const std::uint8_t> boot_bytes,
                                       const PartitionPlace &partition)
{
    const std::optional<CopyKind> kind = kind_of(boot.contents);
    if (!kind)
        return std::nullopt;
    return place_of(*kind, sector_size_of(boot), fat32_copy_sector(boot, boot_bytes), partition);
}

CopyCheck check_to_copy(const BootRecord &boot, std::span<const std::uint8_t> boot_bytes,
                        std::span<const std::uint8_t> copy_bytes, const PartitionPlace &partition)
{
    CopyCheck check;
    const std::optional<CopyKind> kind = kind_of(boot.contents);
    if (!kind) {
        check.fault = boot.contents == Contents::unknown || boot.contents == Contents::zeros
                          ? CopyFault::boot_invalid
                          : CopyFault::other_kind;
        return check;
    }
    const std::optional<CopyPlace> place = to_copy_place(boot, boot_bytes, partition);
    // A missing place is not a fault of the boot sector, so it is left to the next test, which
    // reports boot_misfit.
    if (!valid_boot_sector(*kind, boot_bytes, sector_size_of(boot)) ||
        (place && boot_bytes.size() < place->bytes)) {
        check.fault = CopyFault::boot_invalid;
        return check;
    }
    if (!place || !bpb_fits(boot, *kind, partition)) {
        check.fault = CopyFault::boot_misfit;
        return check;
    }
    check.place = *place;
    // Catches the fallback to sector 6 on a volume with few reserved sectors: with 8 of them, 6 +
    // 3 = 9 lies outside.
    if (*kind == CopyKind::fat32 &&
        place->fs_sector + FAT32_BOOT_SECTORS > le16(boot_bytes, FAT_RESERVED))
        check.fault = CopyFault::outside_reserved;
    else if (*kind == CopyKind::exfat && !exfat_checksum_matches(boot_bytes, place->fs_sector_size))
        check.fault = CopyFault::checksum;
    else if (same_boot_sectors(*kind, boot_bytes, copy_bytes, *place))
        check.fault = CopyFault::same;
    return check;
}
