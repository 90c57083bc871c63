/*
 * Works out from the first bytes of a disk or partition what they hold, and checks what its boot
 * sector says against the disk around it. read_boot_record() tries the signatures in a fixed
 * order, lets the reader of the matching file system fill in the BPB facts, and then hands the
 * contents to read_boot_code(), which needs them to know where code can sit. The text functions
 * and checks work on the finished BootRecord. They read no disk themselves: the caller passes in
 * partition starts, backup sectors and the next stage's sector.
 */
#include "mbr/boot_record.h"

#include "mbr/byte_match.h"
#include "mbr/mbr.h"
#include "mbr/partition_types.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

using namespace std::string_view_literals;

namespace
{

// FAT's BPB (the DOS 3.31 part, shared by FAT12/16/32).
constexpr std::size_t BPB_OEM = 3;
constexpr std::size_t BPB_OEM_SIZE = 8;
constexpr std::size_t BPB_BYTES_PER_SECTOR = 11;
constexpr std::size_t BPB_SECTORS_PER_CLUSTER = 13;
constexpr std::size_t BPB_RESERVED = 14;
constexpr std::size_t BPB_FATS = 16;
constexpr std::size_t BPB_ROOT_ENTRIES = 17;
constexpr std::size_t BPB_TOTAL16 = 19;
constexpr std::size_t BPB_MEDIA = 21;
constexpr std::size_t BPB_FAT_SIZE16 = 22;
constexpr std::size_t BPB_HIDDEN = 28;
constexpr std::size_t BPB_TOTAL32 = 32;
// The same offset as EBPB_FAT16: these bytes are a FAT size only when the 16-bit size at 22 is
// zero.
constexpr std::size_t BPB_FAT_SIZE32 = 36;
constexpr std::size_t BPB_BACKUP_SECTOR = 50;
// The extended BPB: at 36 on FAT12/16, at 64 on FAT32.
constexpr std::size_t EBPB_FAT16 = 36;
constexpr std::size_t EBPB_FAT32 = 64;
// This and the next two count from the start of the extended BPB, so the serial is at 36 + 3 = 39
// on FAT12/16 and at 64 + 3 = 67 on FAT32.
constexpr std::size_t EBPB_SIGNATURE = 2;
constexpr std::size_t EBPB_SERIAL = 3;
constexpr std::size_t EBPB_LABEL = 7;
constexpr std::size_t LABEL_SIZE = 11;
constexpr std::uint8_t EBPB_WITH_LABEL = 0x29;
constexpr std::uint8_t EBPB_SERIAL_ONLY = 0x28;
// Cluster counts below which Microsoft's rule takes FAT12, FAT16.
constexpr std::uint64_t FAT12_CLUSTERS = 4085;

constexpr std::size_t NTFS_TOTAL = 40;
constexpr std::size_t NTFS_SERIAL = 72;

constexpr std::size_t EXFAT_MUST_BE_ZERO = 11; // through byte 63
constexpr std::size_t EXFAT_PARTITION_OFFSET = 64;
constexpr std::size_t EXFAT_VOLUME_LENGTH = 72;
constexpr std::size_t EXFAT_SERIAL = 100;
constexpr std::size_t EXFAT_SECTOR_SHIFT = 108;
// Counted in the volume's own sectors, so its byte offset depends on the sector shift.
constexpr std::uint64_t EXFAT_BACKUP_SECTOR = 12;
// What Windows changes in the primary alone: the dirty flags and use.
constexpr std::size_t EXFAT_VOLATILE[] = {106, 107, 112};
// The byte after the start of the extended BPB, 36 + 1 here and 64 + 1 on FAT32. check_backup()
// passes over it.
constexpr std::size_t FAT16_DIRTY = 0x25;
constexpr std::size_t FAT32_DIRTY = 0x41;

constexpr std::size_t EXT_SUPERBLOCK = 1024;
constexpr std::size_t EXT_MAGIC = EXT_SUPERBLOCK + 0x38;
constexpr std::size_t EXT_LOG_BLOCK_SIZE = EXT_SUPERBLOCK + 0x18;
constexpr std::size_t EXT_COMPAT = EXT_SUPERBLOCK + 0x5C;
constexpr std::size_t EXT_INCOMPAT = EXT_SUPERBLOCK + 0x60;
constexpr std::size_t EXT_RO_COMPAT = EXT_SUPERBLOCK + 0x64;
constexpr std::uint32_t EXT_HAS_JOURNAL = 0x4;
// What ext3 knows; a feature beyond these takes ext4 (as libblkid sees it).
constexpr std::uint32_t EXT3_INCOMPAT = 0x2 | 0x4 | 0x10; // filetype, recover, meta_bg
constexpr std::uint32_t EXT3_RO_COMPAT = 0x1 | 0x2 | 0x4; // sparse_super, large_file, btree_dir

constexpr std::size_t SWAP_SIGNATURE = 4086; // the end of a 4 KiB page, less 10
// At byte 65600, so Btrfs can be told only when at least 65608 bytes were read.
constexpr std::size_t BTRFS_MAGIC = 65536 + 64;

// Does not check the size: the caller must make sure that at + 1 is inside bytes.
std::uint16_t le16(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

bool is_power_of_two(std::uint32_t n)
{
    // Zero needs its own test, since 0 & (n - 1) is 0 and would pass.
    return n != 0 && (n & (n - 1)) == 0;
}

bool good_sector_size(std::uint32_t n)
{
    return n >= 512 && n <= 4096 && is_power_of_two(n);
}

// A BPB text field as raw bytes: up to its first NUL, trailing blanks off.
std::string field_text(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size)
{
    // A label of "DATA" and seven blanks gives "DATA"; a field of blanks alone gives an empty
    // string, which contents_text() leaves out.
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(at);
    auto last = std::find(first, first + static_cast<std::ptrdiff_t>(size), 0);
    while (last != first && *(last - 1) == ' ')
        --last;
    return {first, last};
}

// Runs when no signature has named the sector, so the fields must make sense together before it is
// called FAT. r is not touched until all the tests have passed, and a refused sector goes on to
// later_kind().
void read_fat(std::span<const std::uint8_t> s, BootRecord &r)
{
    const bool jump = (s[0] == 0xEB && s[2] == 0x90) || s[0] == 0xE9;
    const std::uint32_t bps = le16(s, BPB_BYTES_PER_SECTOR);
    const std::uint32_t spc = s[BPB_SECTORS_PER_CLUSTER];
    const std::uint32_t reserved = le16(s, BPB_RESERVED);
    const std::uint32_t fats = s[BPB_FATS];
    const std::uint8_t media = s[BPB_MEDIA];
    // Also guards the arithmetic below: bps and spc are divisors and must not be zero. Media bytes
    // are 0xF0 or 0xF8..0xFF.
    if (!jump || !good_sector_size(bps) || !is_power_of_two(spc) || spc > 128 || reserved == 0 ||
        fats == 0 || (media != 0xF0 && media < 0xF8))
        return;
    // A 16-bit field of zero means that the value is in its 32-bit field; the total below works
    // the same way.
    const std::uint32_t fat_size16 = le16(s, BPB_FAT_SIZE16);
    const std::uint64_t fat_size = fat_size16 != 0 ? fat_size16 : le32(s, BPB_FAT_SIZE32);
    const std::uint16_t total16 = le16(s, BPB_TOTAL16);
    const std::uint64_t total = total16 != 0 ? total16 : le32(s, BPB_TOTAL32);
    // Root entries take 32 bytes each, rounded up to whole sectors: 224 entries at 512 bytes are
    // 7168 bytes, so 14 sectors. With no root entries, as on FAT32, this is 0.
    const std::uint64_t root_sectors =
        (std::uint64_t{le16(s, BPB_ROOT_ENTRIES)} * 32 + bps - 1) / bps;
    const std::uint64_t meta = reserved + fats * fat_size + root_sectors;
    // With meta below total, the subtraction for the cluster count cannot wrap.
    if (fat_size == 0 || meta >= total)
        return;
    // The layout decides FAT32, as Linux takes it; the cluster count FAT12.
    std::size_t ebpb = EBPB_FAT16;
    if (fat_size16 == 0) {
        r.contents = Contents::fat32;
        ebpb = EBPB_FAT32;
        r.bpb.fat32_backup_sector = le16(s, BPB_BACKUP_SECTOR);
    } else {
        // A 1.44 MB floppy has 2880 sectors, of which 1 + 2 * 9 + 14 = 33 are not data. That
        // leaves 2847 clusters of one sector, below 4085, so FAT12.
        r.contents = (total - meta) / spc < FAT12_CLUSTERS ? Contents::fat12 : Contents::fat16;
    }
    r.bpb.bytes_per_sector = bps;
    r.bpb.total_sectors = total;
    r.bpb.hidden_sectors = le32(s, BPB_HIDDEN);
    r.bpb.oem = field_text(s, BPB_OEM, BPB_OEM_SIZE);
    const std::uint8_t signature = s[ebpb + EBPB_SIGNATURE];
    // Without one of the two signatures the bytes that follow are not taken as a serial number,
    // and only 0x29 has a label after it.
    if (signature == EBPB_WITH_LABEL || signature == EBPB_SERIAL_ONLY) {
        r.bpb.has_serial = true;
        r.bpb.serial = le32(s, ebpb + EBPB_SERIAL);
    }
    if (signature == EBPB_WITH_LABEL)
        r.bpb.label = field_text(s, ebpb + EBPB_LABEL, LABEL_SIZE);
}

void read_ntfs(std::span<const std::uint8_t> s, BootRecord &r)
{
    const std::uint32_t bps = le16(s, BPB_BYTES_PER_SECTOR);
    const std::uint64_t total = le64(s, NTFS_TOTAL);
    // The name in the OEM field is not enough by itself. When the sizes make no sense r stays as
    // it was, and the sector is not tried as FAT either.
    if (!good_sector_size(bps) || total == 0)
        return;
    r.contents = Contents::ntfs;
    r.bpb.bytes_per_sector = bps;
    r.bpb.total_sectors = total;
    r.bpb.hidden_sectors = le32(s, BPB_HIDDEN);
    r.bpb.has_serial = true;
    r.bpb.serial = le64(s, NTFS_SERIAL);
    r.bpb.oem = field_text(s, BPB_OEM, BPB_OEM_SIZE);
}

void read_exfat(std::span<const std::uint8_t> s, BootRecord &r)
{
    // Bytes 11..63 are where FAT keeps its BPB, and exFAT requires zeros there. The shift must be
    // 9 to 12, for sectors of 512 to 4096 bytes, which also keeps the shifts made with it in
    // range.
    const std::uint8_t shift = s[EXFAT_SECTOR_SHIFT];
    if (!all_zero(s.subspan(EXFAT_MUST_BE_ZERO, EXFAT_PARTITION_OFFSET - EXFAT_MUST_BE_ZERO)) ||
        shift < 9 || shift > 12)
        return;
    r.contents = Contents::exfat;
    r.bpb.bytes_per_sector = std::uint32_t{1} << shift;
    r.bpb.exfat_sector_shift = shift;
    r.bpb.total_sectors = le64(s, EXFAT_VOLUME_LENGTH);
    r.bpb.hidden_sectors = le64(s, EXFAT_PARTITION_OFFSET);
    r.bpb.has_serial = true;
    r.bpb.serial = le32(s, EXFAT_SERIAL);
    r.bpb.oem = field_text(s, BPB_OEM, BPB_OEM_SIZE);
}

std::optional<Contents> ext_kind(std::span<const std::uint8_t> b)
{
    // The superblock starts at byte 1024, so at least 1128 bytes are needed; with fewer, ext
    // cannot be seen. The block size is 1024 shifted by the field, so 6 allows up to 64 KiB.
    if (b.size() < EXT_RO_COMPAT + 4 || le16(b, EXT_MAGIC) != 0xEF53 ||
        le32(b, EXT_LOG_BLOCK_SIZE) > 6)
        return std::nullopt;
    // Must come before the journal test, because ext4 usually has a journal too and would pass for
    // ext3.
    if ((le32(b, EXT_INCOMPAT) & ~EXT3_INCOMPAT) != 0 ||
        (le32(b, EXT_RO_COMPAT) & ~EXT3_RO_COMPAT) != 0)
        return Contents::ext4;
    return (le32(b, EXT_COMPAT) & EXT_HAS_JOURNAL) != 0 ? Contents::ext3 : Contents::ext2;
}

// Entry 0 a partition or empty, entry 1 a link (extended) or empty, entries
// 2 and 3 empty, and one of the first two used.
bool is_ebr(ConstSectorSpan s)
{
    if (!mbr_signature_ok(s))
        return false;
    const auto empty = [&](std::uint8_t i) {
        return all_zero(s.subspan(PARTITION_TABLE_OFFSET + i * PT_ENTRY_SIZE, PT_ENTRY_SIZE));
    };
    const auto used = [&](std::uint8_t i) {
        // Stricter than not being empty: boot code or text in these bytes is unlikely to give a
        // flag of 0 or 0x80, a type and a size all at once.
        const std::uint8_t flag = pt_byte(s, i, PT_Active);
        return (flag == 0 || flag == 0x80) && pt_byte(s, i, PT_System) != MBR_TYPE_EMPTY &&
               pt_long(s, i, PT_TotalSector) != 0;
    };
    if (!empty(2) || !empty(3) || (empty(0) && empty(1)))
        return false;
    // Entry 0 may be empty while entry 1 still links on, but if it holds anything it must be a
    // proper partition.
    if (!empty(0) && !used(0))
        return false;
    return empty(1) || (used(1) && is_extended_type(pt_byte(s, 1, PT_System)));
}

bool known_mbr_code(BootCodeId id)
{
    return id != BootCodeId::unknown && id != BootCodeId::zeros;
}

Contents first_sector_kind(std::span<const std::uint8_t> b, BootRecord &r)
{
    if (bytes_at(b, 0, "EFI PART"sv))
        return Contents::gpt_header;
    if (bytes_at(b, 0, "LUKS\xBA\xBE"sv)) {
        // The bytes are read in order of weight: 00 02 gives 2. Another version is left unknown,
        // so the later tests still run.
        const unsigned version = unsigned{b[6]} << 8 | b[7]; // big-endian
        return version == 1 ? Contents::luks1 : version == 2 ? Contents::luks2 : Contents::unknown;
    }
    if (bytes_at(b, 0, "XFSB"sv))
        return Contents::xfs;
    if (bytes_at(b, BPB_OEM, "-FVE-FS-"sv))
        return Contents::bitlocker;
    // Comes before the boot sector formats because ext leaves its first 1024 bytes alone, and a
    // FAT or NTFS boot sector from earlier use can still stand there.
    if (const std::optional<Contents> ext = ext_kind(b))
        return *ext;
    if (bytes_at(b, BPB_OEM, "NTFS    "sv))
        read_ntfs(b, r);
    else if (bytes_at(b, BPB_OEM, "EXFAT   "sv))
        read_exfat(b, r);
    else
        read_fat(b, r);
    // Set by the reader that accepted the sector; when it refused, this is still the value r came
    // with.
    return r.contents;
}

Contents later_kind(std::span<const std::uint8_t> b, BootRecord &r)
{
    // Both names are ten characters and fill the page's last ten bytes, 4086..4095.
    if (bytes_at(b, SWAP_SIGNATURE, "SWAPSPACE2"sv) || bytes_at(b, SWAP_SIGNATURE, "SWAP-SPACE"sv))
        return Contents::linux_swap;
    if (bytes_at(b, BTRFS_MAGIC, "_BHRfS_M"sv))
        return Contents::btrfs;
    // Needs a full sector, which read_boot_record() has checked.
    const ConstSectorSpan sector = b.first<SAVED_SECTOR_SIZE>();
    // An MBR with one partition and an extended one has the same table shape as an EBR. Known boot
    // code tells them apart: with it the sector is not called an EBR, and its code is still named
    // later, because unknown contents are searched too.
    if (is_ebr(sector) && !known_mbr_code(read_boot_code(sector, Contents::ebr).id))
        return Contents::ebr;
    // Tells contents_text() that unknown may only mean too few bytes, since the Btrfs mark was out
    // of reach.
    r.cut_short = b.size() < BTRFS_MAGIC + 8;
    // Zeros speaks only for the bytes given; what follows them may hold data.
    return all_zero(b) ? Contents::zeros : Contents::unknown;
}

std::string hex_serial(const BpbFacts &bpb, Contents contents)
{
    char text[24];
    // NTFS has a 64-bit serial, shown as 16 digits. The others have 32 bits, shown in halves:
    // 0x1234ABCD reads 1234-ABCD.
    if (contents == Contents::ntfs)
        std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(bpb.serial));
    else
        std::snprintf(text, sizeof text, "%04X-%04X", static_cast<unsigned>(bpb.serial >> 16),
                      static_cast<unsigned>(bpb.serial & 0xFFFF));
    return text;
}

bool has_bpb(Contents c)
{
    return c == Contents::fat12 || c == Contents::fat16 || c == Contents::fat32 ||
           c == Contents::exfat || c == Contents::ntfs;
}

} // namespace

BootRecord read_boot_record(std::span<const std::uint8_t> bytes, bool disk_start)
{
    BootRecord r;
    // The readers index into the first sector without checking, so shorter input must not reach
    // them.
    if (bytes.size() < SAVED_SECTOR_SIZE) {
        r.cut_short = true;
        r.code = read_boot_code(bytes, Contents::unknown);
        return r;
    }
    // For the start of a disk the caller's word is enough: it is called the MBR without a look at
    // its bytes, even if they are zeros.
    r.contents = disk_start ? Contents::mbr : first_sector_kind(bytes, r);
    if (r.contents == Contents::unknown)
        r.contents = later_kind(bytes, r);
    // Must come last, because the contents decide which bytes are searched and which rows apply.
    r.code = read_boot_code(bytes.first(SAVED_SECTOR_SIZE), r.contents);
    return r;
}

const char *contents_name(Contents contents)
{
    switch (contents) {
    case Contents::unknown:
        return "unknown contents";
    case Contents::zeros:
        return "zeros";
    case Contents::mbr:
        return "the MBR";
    case Contents::ebr:
        return "an extended boot record";
    case Contents::gpt_header:
        return "the GUID partition table";
    case Contents::fat12:
        return "FAT12";
    case Contents::fat16:
        return "FAT16";
    case Contents::fat32:
        return "FAT32";
    case Contents::exfat:
        return "exFAT";
    case Contents::ntfs:
        return "NTFS";
    case Contents::bitlocker:
        return "BitLocker";
    case Contents::ext2:
        return "ext2";
    case Contents::ext3:
        return "ext3";
    case Contents::ext4:
        return "ext4";
    case Contents::xfs:
        return "XFS";
    case Contents::btrfs:
        return "Btrfs";
    case Contents::luks1:
        return "LUKS1";
    case Contents::luks2:
        return "LUKS2";
    case Contents::linux_swap:
        return "Linux swap";
    }
    return "unknown contents";
}

std::string contents_text(const BootRecord &record)
{
    if (record.contents == Contents::unknown)
        return record.cut_short ? "unknown (too few bytes read to tell)" : "unknown";
    std::string out = contents_name(record.contents);
    if (!has_bpb(record.contents))
        return out;
    const BpbFacts &bpb = record.bpb;
    if (bpb.has_serial)
        out += ", volume serial " + hex_serial(bpb, record.contents);
    if (!bpb.label.empty())
        out += ", label " + bpb.label;
    // The longest text is 69 characters, with two numbers of 20 digits, so it is never cut.
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, ", %llu sectors, %s %llu",
                  static_cast<unsigned long long>(bpb.total_sectors),
                  record.contents == Contents::exfat ? "partition offset" : "hidden sectors",
                  static_cast<unsigned long long>(bpb.hidden_sectors));
    return out + numbers;
}

std::string sector_holds_text(const BootRecord &record)
{
    // Here the contents say more than the code would: an EBR is named as such even though its code
    // area may be zeros.
    if (record.contents == Contents::zeros || record.contents == Contents::ebr ||
        record.code.id == BootCodeId::not_boot_code)
        return contents_name(record.contents);
    if (record.code.id == BootCodeId::zeros)
        return "no boot code (zeros)";
    if (record.code.id == BootCodeId::unknown)
        return "no known boot code";
    return boot_code_text(record.code);
}

BootSectorKind boot_sector_kind(Contents contents)
{
    // exFAT gives none, so no BPB range is kept for it and its partition offset is not checked as
    // hidden sectors.
    switch (contents) {
    case Contents::fat12:
    case Contents::fat16:
        return BootSectorKind::fat12_16;
    case Contents::fat32:
        return BootSectorKind::fat32;
    case Contents::ntfs:
        return BootSectorKind::ntfs;
    default:
        return BootSectorKind::none;
    }
}

std::optional<ByteRange> kept_bpb_range(BootSectorKind kind)
{
    // The ranges start after the three bytes of the jump and end just before the code: 61, 89 and
    // 83 come right before the 62, 90 and 84 where read_boot_code() starts to search.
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

bool never_overwritten(Contents contents)
{
    // These keep their own structures in the first sector, or are not known to leave it free. ext
    // and Btrfs do leave it to a boot loader, so they are not in the list.
    switch (contents) {
    case Contents::mbr:
    case Contents::ebr:
    case Contents::gpt_header:
    case Contents::xfs:
    case Contents::luks1:
    case Contents::luks2:
    case Contents::bitlocker:
    case Contents::linux_swap:
        return true;
    default:
        return false;
    }
}

BpbDifference bpb_difference(const BpbFacts &a, const BpbFacts &b)
{
    // A serial number on one side only counts as a difference, even if both values are 0.
    return {a.has_serial != b.has_serial || a.serial != b.serial,
            a.total_sectors != b.total_sectors};
}

bool exfat_differs_beyond_volatile(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    // Sectors too short to compare count as different, so false always means that a full sector
    // was compared.
    if (a.size() < SAVED_SECTOR_SIZE || b.size() < SAVED_SECTOR_SIZE)
        return true;
    for (std::size_t i = 0; i < SAVED_SECTOR_SIZE; ++i)
        if (a[i] != b[i] && std::find(std::begin(EXFAT_VOLATILE), std::end(EXFAT_VOLATILE), i) ==
                                std::end(EXFAT_VOLATILE))
            return true;
    return false;
}

std::optional<BackupPlace> backup_place(const BootRecord &record)
{
    const BpbFacts &bpb = record.bpb;
    switch (record.contents) {
    case Contents::fat32:
        // Both 0 and 0xFFFF mean that the volume has no backup. Otherwise sector 6 of 512 bytes
        // gives byte 3072.
        if (bpb.fat32_backup_sector == 0 || bpb.fat32_backup_sector == 0xFFFF)
            return std::nullopt;
        return BackupPlace{std::uint64_t{bpb.fat32_backup_sector} * bpb.bytes_per_sector,
                           bpb.fat32_backup_sector, bpb.bytes_per_sector};
    case Contents::ntfs:
        // Sector counts come from the disk: a product past 64 bits is no place.
        if (bpb.total_sectors > UINT64_MAX / bpb.bytes_per_sector)
            return std::nullopt;
        // The count leaves out the backup itself, which sits right after the counted sectors: with
        // 1000 sectors of 512 bytes it is sector 1000, at byte 512000.
        return BackupPlace{bpb.total_sectors * bpb.bytes_per_sector, bpb.total_sectors,
                           bpb.bytes_per_sector};
    case Contents::exfat:
        // Sector 12 is at byte 6144 with a shift of 9, and at byte 49152 with a shift of 12.
        return BackupPlace{EXFAT_BACKUP_SECTOR << bpb.exfat_sector_shift, EXFAT_BACKUP_SECTOR,
                           bpb.bytes_per_sector};
    default:
        return std::nullopt;
    }
}

HiddenCheck check_hidden_sectors(const BootRecord &record, std::uint64_t partition_start,
                                 std::optional<std::uint64_t> ebr_sector)
{
    if (boot_sector_kind(record.contents) == BootSectorKind::none)
        return HiddenCheck::not_applicable;
    const std::uint64_t hidden = record.bpb.hidden_sectors;
    if (hidden == partition_start)
        return HiddenCheck::matches;
    // A logical partition may count from its EBR instead of the disk's start: with the EBR at
    // 1000000 and the partition at 1002048, a value of 2048 matches. The EBR must come first, or
    // the subtraction would wrap.
    if (ebr_sector && *ebr_sector < partition_start && hidden == partition_start - *ebr_sector)
        return HiddenCheck::matches_ebr;
    return HiddenCheck::differs;
}

BackupCheck check_backup(const BootRecord &record, std::span<const std::uint8_t> primary,
                         std::span<const std::uint8_t> backup)
{
    // The one byte that may differ because the system marks the mounted volume there. It stays
    // empty for NTFS and exFAT, and an empty optional equals no index.
    std::optional<std::size_t> skip;
    switch (record.contents) {
    case Contents::fat12:
    case Contents::fat16:
        skip = FAT16_DIRTY;
        break;
    case Contents::fat32:
        skip = FAT32_DIRTY;
        break;
    case Contents::ntfs:
    case Contents::exfat:
        break;
    default:
        return BackupCheck::not_applicable;
    }
    const std::size_t size = record.bpb.bytes_per_sector;
    // The whole sector in the volume's own size is compared, so 4096 bytes where the volume says
    // so. A record without a sector size ends here as well.
    if (size < SAVED_SECTOR_SIZE || primary.size() < size || backup.size() < size)
        return BackupCheck::cannot_tell;
    for (std::size_t i = 0; i < size; ++i) {
        // For NTFS nothing is passed over, and one differing byte is enough.
        if (primary[i] == backup[i] || i == skip)
            continue;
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
    // Sectors count from 0, so an address equal to disk_sectors is already past the end. This is
    // asked before next_sector is looked at, since there is then no such sector to read.
    if (code.next_stage_lba >= disk_sectors)
        return NextStageCheck::past_end;
    if (!is_grub_diskboot(next_sector))
        return NextStageCheck::not_diskboot;
    return NextStageCheck::ok;
}

BootFlags check_boot_flags(ConstSectorSpan mbr, const BootCode &code)
{
    BootFlags flags;
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i) {
        const std::uint8_t flag = pt_byte(mbr, i, PT_Active);
        // Only 0 and 0x80 are proper flags. Another value sets the entry's bit instead of counting
        // as active: 0x01 in entry 2 makes odd_mask 0x04.
        if (flag == 0x80)
            ++flags.active;
        else if (flag != 0)
            flags.odd_mask = static_cast<std::uint8_t>(flags.odd_mask | 1u << i);
    }
    // Code that starts the active partition needs exactly one, so none is as much a problem as
    // two. For other code, such as GRUB's, the number does not matter.
    flags.active_problem = code.starts_active && flags.active != 1;
    return flags;
}
