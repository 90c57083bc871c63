// The one table of boot code: each row the public, fixed facts that a boot
// loader's sector holds (its texts, and bytes at fixed offsets), in the
// order they are tried; the first row whose facts all hold names the code.
#include "mbr/boot_record.h"

#include "mbr/byte_match.h"
#include "mbr/mbr.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

using namespace std::string_view_literals;

namespace
{

constexpr std::size_t NT_MESSAGE_TABLE_AT = 0x1B5;
constexpr std::size_t GRUB2_NEXT_STAGE_AT = 0x5C;
constexpr std::size_t GRUB2_DRIVE_AT = 0x64;
// The last byte of the MBR's code region, just before the disk signature.
constexpr std::size_t ALTMBR_PARTITION_AT = 439;

// Where a row's code can sit, and so which bytes of the sector are code.
enum Area : std::uint8_t {
    MBR = 1,    // bytes 0..439: sector 0, an EBR, a sector of unknown contents
    FAT = 2,    // FAT12/16: after the BPB, bytes 62..509
    FAT32 = 4,  // bytes 90..509
    NTFS = 8,   // bytes 84..509
    EXFAT = 16, // bytes 120..509
    LINUX = 32, // ext and Btrfs leave the whole first sector to a boot loader
};

// Half-open: end is one past the last code byte, so bytes 62..509 are written {62, 510}.
struct Region {
    std::size_t begin;
    std::size_t end;
};

// Lies far past the end of a sector, so it cannot be mistaken for a real offset in Fact::from.
constexpr std::uint16_t CODE = 0xFFFF; // anywhere in the code region

// bytes start at an offset from..to (inclusive); CODE: anywhere in the region.
struct Fact {
    // A Fact left at its defaults has empty bytes. Such facts pad a row with fewer than four, and
    // matches() counts them as held.
    std::uint16_t from = 0;
    std::uint16_t to = 0;
    std::string_view bytes;
};

// With from equal to to, holds() tries this single offset.
constexpr Fact at(std::uint16_t offset, std::string_view bytes)
{
    return {offset, offset, bytes};
}

constexpr Fact text(std::string_view bytes)
{
    return {CODE, CODE, bytes};
}

// Checks beyond the facts, and the values a match reads.
enum class Extra : std::uint8_t {
    none,
    // The Windows NT-family MBR keeps the offsets of its three messages,
    // less 0x100, in bytes 0x1B5..0x1B7; facts 0..2 are those messages.
    nt_messages,
    grub2_fields,  // the next stage's LBA at 0x5C, the drive at 0x64
    alt_partition, // altmbr.bin: the partition to boot in byte 439
};

// areas is a mask of Area bits, while a sector has one Area at a time. starts_active marks code
// that boots the active partition, which check_boot_flags() relies on. continues_in is the text of
// the sectors where the code goes on, or null.
struct Row {
    BootCodeId id;
    std::uint8_t areas;
    bool starts_active;
    Extra extra;
    const char *name;
    const char *continues_in;
    std::array<Fact, 4> facts;
};

// EXFAT is left out, so the GRUB rows are not tried on an exFAT boot sector.
constexpr std::uint8_t VBR_AREAS = FAT | FAT32 | NTFS | LINUX;
// GRUB's boot.img and GRUB Legacy's stage 1 print the same texts.
constexpr std::string_view GRUB_TEXTS = "GRUB \0Geom\0Hard Disk\0Read\0 Error"sv;
// The Windows rows must list these three texts first and in this order, because extra_holds()
// pairs fact i with offset byte i at 0x1B5.
constexpr std::string_view WINDOWS_MBR_INVALID = "Invalid partition table"sv;
constexpr std::string_view WINDOWS_MBR_ERROR = "Error loading operating system"sv;
constexpr std::string_view WINDOWS_MBR_MISSING = "Missing operating system"sv;

// clang-format off
constexpr Row TABLE[] = {
    {BootCodeId::grub2, MBR | VBR_AREAS, false, Extra::grub2_fields, "GRUB 2 (boot.img)", nullptr,
     {at(0, "\xEB\x63"sv), at(0x5A, "\x00\x80"sv), text(GRUB_TEXTS)}},
    {BootCodeId::grub2_core, MBR, false, Extra::none,
     "GRUB 2 (diskboot.img, the first sector of core.img)", nullptr,
     {text("loading\0"sv), text("Geom\0Read\0 Error\0"sv)}},
    {BootCodeId::grub_legacy, MBR | VBR_AREAS, false, Extra::none, "GRUB Legacy (stage 1)", nullptr,
     {at(0x3E, "\x03\x02"sv), text(GRUB_TEXTS)}},
    {BootCodeId::syslinux_gpt, MBR, false, Extra::none, "syslinux (gptmbr.bin)", nullptr,
     {text("Missing OS"sv), text("Multiple active partitions"sv), text("Disk error"sv)}},
    {BootCodeId::syslinux_mbr, MBR, true, Extra::none, "syslinux (mbr.bin)", nullptr,
     {text("Missing operating system."sv), text("Multiple active partitions."sv),
      text("Operating system load error."sv)}},
    {BootCodeId::syslinux_alt, MBR, false, Extra::alt_partition, "syslinux (altmbr.bin)", nullptr,
     {text("Missing operating system."sv), text("Operating system load error."sv)}},
    {BootCodeId::syslinux_fat, FAT | FAT32, false, Extra::none, "syslinux (FAT boot sector)",
     nullptr, {text("Boot error\r\n"sv)}},
    {BootCodeId::extlinux_ext, LINUX, false, Extra::none, "extlinux (ext boot sector)", nullptr,
     {text("Boot error\r\n"sv)}},
    // Vista and later measure the MBR into a TPM: int 1Ah AX=BB00h, 'TCPA'.
    {BootCodeId::windows_vista_mbr, MBR, true, Extra::nt_messages,
     "the Windows MBR (Vista or later)", nullptr,
     {text(WINDOWS_MBR_INVALID), text(WINDOWS_MBR_ERROR), text(WINDOWS_MBR_MISSING),
      text("TCPA"sv)}},
    {BootCodeId::windows_nt_mbr, MBR, true, Extra::nt_messages, "the Windows MBR (NT to XP)",
     nullptr,
     {text(WINDOWS_MBR_INVALID), text(WINDOWS_MBR_ERROR), text(WINDOWS_MBR_MISSING)}},
    {BootCodeId::dos_mbr, MBR, true, Extra::none, "the DOS MBR", nullptr,
     {text(WINDOWS_MBR_INVALID), text(WINDOWS_MBR_ERROR), text(WINDOWS_MBR_MISSING)}},
    // boot0cfg knows boot0 by its first instructions and its "Drive " string
    // (at 0x1B2, or 0x1AE where boot0 keeps a volume serial number).
    {BootCodeId::freebsd_boot0, MBR, false, Extra::none, "FreeBSD boot0", nullptr,
     {at(0, "\xFC\x31\xC0\x8E\xC0\x8E\xD8\x8E\xD0\xBC\x00\x7C"sv), {0x1AE, 0x1B2, "Drive "sv}}},
    {BootCodeId::lilo, MBR | LINUX, false, Extra::none, "LILO", nullptr, {at(6, "LILO"sv)}},
    {BootCodeId::bootmgr_ntfs, NTFS, false, Extra::none, "BOOTMGR (NTFS)", "1 to 15",
     {text("BOOTMGR is missing"sv)}},
    {BootCodeId::ntldr_ntfs, NTFS, false, Extra::none, "NTLDR (NTFS)", "1 to 15",
     {text("NTLDR is missing"sv)}},
    {BootCodeId::mkntfs_placeholder, NTFS, false, Extra::none,
     "the non-bootable placeholder of mkntfs", nullptr,
     {text("This is not a bootable disk. Please insert a bootable floppy"sv)}},
    {BootCodeId::bootmgr_fat32, FAT32, false, Extra::none, "BOOTMGR (FAT32)", "12",
     {text("BOOTMGR    "sv)}},
    {BootCodeId::ntldr_fat32, FAT32, false, Extra::none, "NTLDR (FAT32)", "12",
     {text("NTLDR      "sv)}},
    {BootCodeId::bootmgr_fat, FAT, false, Extra::none, "BOOTMGR (FAT)", nullptr,
     {text("BOOTMGR    "sv)}},
    {BootCodeId::ntldr_fat, FAT, false, Extra::none, "NTLDR (FAT)", nullptr,
     {text("NTLDR      "sv)}},
    {BootCodeId::windows9x, FAT | FAT32, false, Extra::none, "Windows 9x (WINBOOT.SYS)", nullptr,
     {text("WINBOOT SYS"sv)}},
    {BootCodeId::msdos, FAT | FAT32, false, Extra::none, "MS-DOS (IO.SYS)", nullptr,
     {text("IO      SYS"sv)}},
    {BootCodeId::pcdos, FAT, false, Extra::none, "PC DOS (IBMBIO.COM)", nullptr,
     {text("IBMBIO  COM"sv)}},
    {BootCodeId::freedos, FAT | FAT32, false, Extra::none, "FreeDOS", nullptr,
     {text("FreeDOS"sv), text("KERNEL  SYS"sv)}},
    {BootCodeId::bootmgr_exfat, EXFAT, false, Extra::none, "BOOTMGR (exFAT)", nullptr,
     {text("Remove disks or other media."sv)}},
    {BootCodeId::mkfs_fat_placeholder, FAT | FAT32, false, Extra::none,
     "the non-bootable placeholder of mkfs.fat", nullptr,
     {text("This is not a bootable disk.  Please insert a bootable floppy"sv)}},
};
// clang-format on

std::optional<Area> area_of(Contents contents)
{
    // Contents without an area, such as a GPT header, XFS or LUKS, give nullopt, which
    // read_boot_code() reports as not_boot_code. Unknown contents are searched like an MBR, so
    // that boot code can still be named where nothing else was recognised.
    switch (contents) {
    case Contents::unknown:
    case Contents::mbr:
    case Contents::ebr:
        return MBR;
    case Contents::fat12:
    case Contents::fat16:
        return FAT;
    case Contents::fat32:
        return FAT32;
    case Contents::ntfs:
        return NTFS;
    case Contents::exfat:
        return EXFAT;
    case Contents::ext2:
    case Contents::ext3:
    case Contents::ext4:
    case Contents::btrfs:
        return LINUX;
    default:
        return std::nullopt;
    }
}

// The bounds keep data from being read as code. The MBR's region ends before the disk signature
// and the partition table, the file systems' regions start after their parameter fields, and 510
// leaves out the closing 55 AA.
Region region_of(Area area)
{
    switch (area) {
    case MBR:
        return {0, DISK_SIGNATURE_OFFSET};
    case FAT:
        return {62, 510};
    case FAT32:
        return {90, 510};
    case NTFS:
        return {84, 510};
    case EXFAT:
        return {120, 510};
    default:
        return {0, 510};
    }
}

// The region limits only the facts marked CODE. Facts with an offset count from the start of the
// sector, so GRUB's jump at byte 0 is checked on a FAT sector too, although the code region there
// starts at 62.
bool holds(std::span<const std::uint8_t> sector, Region region, const Fact &fact)
{
    if (fact.from == CODE) {
        const auto first = sector.begin() + static_cast<std::ptrdiff_t>(region.begin);
        const auto last = sector.begin() + static_cast<std::ptrdiff_t>(region.end);
        return std::search(first, last, fact.bytes.begin(), fact.bytes.end(),
                           [](std::uint8_t a, char b) {
                               // char may be signed, and a byte of 0x80 or more would then be
                               // negative and never equal the sector's byte without the cast.
                               return a == static_cast<std::uint8_t>(b);
                           }) != last;
    }
    // Both ends are tried: boot0's "Drive " at 0x1AE..0x1B2 means five possible offsets.
    for (std::size_t offset = fact.from; offset <= fact.to; ++offset)
        if (bytes_at(sector, offset, fact.bytes))
            return true;
    return false;
}

bool extra_holds(std::span<const std::uint8_t> sector, const Row &row)
{
    // The other extras set no condition. They only tell code_of() which fields to read once the
    // row has matched.
    if (row.extra != Extra::nt_messages)
        return true;
    // holds() has found the messages somewhere in the code; this ties each to its stored offset. A
    // byte 0x63 at 0x1B5 requires the first message at 0x163. If one is elsewhere the row fails,
    // and the DOS row, which has the same texts and no such condition, can still match.
    for (std::size_t i = 0; i < 3; ++i)
        if (!bytes_at(sector, 0x100 + std::size_t{sector[NT_MESSAGE_TABLE_AT + i]},
                      row.facts[i].bytes))
            return false;
    return true;
}

bool matches(std::span<const std::uint8_t> sector, Area area, const Row &row)
{
    // The area is tested first because the same text can belong to different rows: "BOOTMGR    "
    // names the FAT32 code in one area and the FAT code in another.
    if ((row.areas & area) == 0)
        return false;
    const Region region = region_of(area);
    return std::all_of(row.facts.begin(), row.facts.end(),
                       [&](const Fact &fact) {
                           return fact.bytes.empty() || holds(sector, region, fact);
                       }) &&
           extra_holds(sector, row);
}

// Reads single fields at fixed offsets without a size check, so it may be called only for a sector
// that passed the check in read_boot_code().
BootCode code_of(std::span<const std::uint8_t> sector, const Row &row)
{
    BootCode code;
    code.id = row.id;
    code.starts_active = row.starts_active;
    // Points to a string literal of the table, so it stays valid however long the BootCode is
    // kept.
    code.continues_in = row.continues_in;
    if (row.extra == Extra::grub2_fields) {
        code.next_stage_lba = le64(sector, GRUB2_NEXT_STAGE_AT);
        code.grub_drive = sector[GRUB2_DRIVE_AT];
    } else if (row.extra == Extra::alt_partition) {
        code.boots_partition = sector[ALTMBR_PARTITION_AT];
    }
    return code;
}

} // namespace

BootCode read_boot_code(std::span<const std::uint8_t> sector, Contents contents)
{
    BootCode code;
    // These two answers follow from the contents alone, so they are given even when the sector is
    // too short to search.
    if (contents == Contents::zeros) {
        code.id = BootCodeId::zeros;
        return code;
    }
    const std::optional<Area> area = area_of(contents);
    if (!area) {
        code.id = BootCodeId::not_boot_code;
        return code;
    }
    // The subspan and the indexed reads below need a full sector. A short one gets the untouched
    // BootCode, the same answer as a sector that no row matches.
    if (sector.size() < SAVED_SECTOR_SIZE)
        return code;
    const Region region = region_of(*area);
    // Only the code region counts: an MBR with a filled partition table but no code is zeros here,
    // and so is a FAT sector with nothing after its parameters.
    if (all_zero(sector.subspan(region.begin, region.end - region.begin))) {
        code.id = BootCodeId::zeros;
        return code;
    }
    // Table order decides where one row's facts are part of another's. syslinux's mbr.bin must
    // come before altmbr.bin, whose two texts it also holds, and the Windows rows go from Vista,
    // with "TCPA", through NT to DOS, which asks the least. Turned round, the wider row would take
    // the sectors of the narrower.
    const auto *const row = std::find_if(std::begin(TABLE), std::end(TABLE),
                                         [&](const Row &r) { return matches(sector, *area, r); });
    return row != std::end(TABLE) ? code_of(sector, *row) : code;
}

std::string boot_code_text(const BootCode &code)
{
    // These three ids have no row in the table. The others get their name by id, so a BootCode
    // does not carry it.
    switch (code.id) {
    case BootCodeId::unknown:
        return "unknown boot code";
    case BootCodeId::zeros:
        return "none (zeros)";
    case BootCodeId::not_boot_code:
        return "none (not a boot sector)";
    default:
        break;
    }
    const auto *const row = std::find_if(std::begin(TABLE), std::end(TABLE),
                                         [&](const Row &r) { return r.id == code.id; });
    if (row == std::end(TABLE))
        return "unknown boot code";
    const Row &found = *row;
    std::string out = found.name;
    // Room enough for the longest text: 23 characters before the sector number, up to 20 digits
    // and the NUL.
    char extra[80] = "";
    if (code.id == BootCodeId::grub2) {
        std::snprintf(extra, sizeof extra, ", next stage at sector %llu",
                      static_cast<unsigned long long>(code.next_stage_lba));
        out += extra;
        // The drive is named only when it is not the constant that stands for the boot drive. It
        // is printed in hexadecimal, so 0x81 reads "of drive 81".
        if (code.grub_drive != GRUB_DRIVE_BOOT_DRIVE) {
            std::snprintf(extra, sizeof extra, " of drive %02X", code.grub_drive);
            out += extra;
        }
    } else if (code.id == BootCodeId::syslinux_alt && code.boots_partition != 0) {
        // A partition byte of 0 adds nothing to the name.
        std::snprintf(extra, sizeof extra, ", booting partition %u", code.boots_partition);
        out += extra;
    }
    return out;
}

bool is_grub_diskboot(std::span<const std::uint8_t> sector)
{
    // Contents::unknown selects the MBR area, the only one in which the diskboot row is tried. The
    // whole table is searched, so an earlier row that matched would make this false.
    return read_boot_code(sector, Contents::unknown).id == BootCodeId::grub2_core;
}
