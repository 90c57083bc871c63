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

// These three bytes, 437 to 439, are the last of the MBR code area and end right before the disk
// signature. The third is also ALTMBR_PARTITION_AT, so the row that matched decides how byte 439
// is read.
constexpr std::size_t NT_MESSAGE_TABLE_AT = 0x1B5;
// Eight bytes, 0x5C to 0x63; the drive byte follows directly at 0x64.
constexpr std::size_t GRUB2_NEXT_STAGE_AT = 0x5C;
constexpr std::size_t GRUB2_DRIVE_AT = 0x64;
constexpr std::size_t ALTMBR_PARTITION_AT = 439;
constexpr std::size_t INSTALL_MBR_DEFAULT_AT = 0x1AF;

// Where a row's code can sit, and so which bytes of the sector are code.
enum Area : std::uint8_t {
    // The values are single bits, so that a row can name several areas in one byte, while a sector
    // is looked at as exactly one of them.
    MBR = 1,    // bytes 0..439: sector 0, an EBR, a sector of unknown contents
    FAT = 2,    // FAT12/16: after the BPB, bytes 62..509
    FAT32 = 4,  // bytes 90..509
    NTFS = 8,   // bytes 84..509
    EXFAT = 16, // bytes 120..509
    WHOLE = 32, // ext, Btrfs and others leave the whole first sector to a boot loader
};

// Half-open: begin belongs to the region, end does not. {62, 510} is bytes 62 to 509 and leaves
// out the signature in bytes 510 and 511.
struct Region {
    std::size_t begin;
    std::size_t end;
};

// A marker and no offset: it lies far past the end of a boot sector, so no fixed position can be
// mistaken for it.
constexpr std::uint16_t CODE = 0xFFFF; // anywhere in the code region

// bytes start at an offset from..to (inclusive); CODE: anywhere in the region.
struct Fact {
    // This field alone tells the two kinds of fact apart: holds() compares it with CODE and does
    // not look at `to` in that case.
    std::uint16_t from = 0;
    std::uint16_t to = 0;
    // Empty in the slots of Row::facts that a row leaves unused; matches() passes over those. The
    // view carries its length, so the bytes may contain zeros.
    std::string_view bytes;
};

// A fact with one possible offset. It is not bound to the code region: GRUB's jump at offset 0 is
// also checked in a FAT boot sector, whose region begins only at 62.
constexpr Fact at(std::uint16_t offset, std::string_view bytes)
{
    return {offset, offset, bytes};
}

// A fact that must lie wholly inside the code region, wherever the loader's build happened to put
// it.
constexpr Fact text(std::string_view bytes)
{
    return {CODE, CODE, bytes};
}

// Checks beyond the facts, and the values a match reads.
enum class Extra : std::uint8_t {
    // The facts alone decide, and nothing further is read from the sector.
    none,
    // The Windows NT-family MBR keeps the offsets of its three messages,
    // less 0x100, in bytes 0x1B5..0x1B7; facts 0..2 are those messages.
    nt_messages,
    // Has no part in the matching; code_of() reads the two values once the row is chosen.
    grub2_fields,  // the next stage's LBA at 0x5C, the drive at 0x64
    alt_partition, // altmbr.bin: the partition to boot in byte 439
    // install-mbr: the default in the low 3 bits of 0x1AF (0 to 3 a
    // partition, 4 the floppy, 7 the active entry).
    install_mbr_default,
};

// One kind of boot code. Where the facts of one row are a subset of another's, the fuller row has
// to stand earlier in the table, or it would never be reached.
struct Row {
    // Not unique: syslinux_fat has two rows, one for FAT boot sectors and one for the MBR area.
    // Rows that share an id need the same name, since boot_code_text() takes the first it finds.
    BootCodeId id;
    // Area bits joined with |.
    std::uint8_t areas;
    // True where the code starts the entry marked active. For install-mbr the table's value is
    // only a start, as code_of() sets it from the sector.
    bool starts_active;
    Extra extra;
    const char *name;
    // Text that is handed on unchanged, such as "1 to 15"; null where the row has nothing to tell.
    const char *continues_in;
    // Up to four facts, all of which must hold. With Extra::nt_messages the order counts too: the
    // first three must stand in the order of the offset bytes at 0x1B5.
    std::array<Fact, 4> facts;
};

// exFAT is not among them, so a row with these areas is not tried on an exFAT boot sector.
constexpr std::uint8_t VBR_AREAS = FAT | FAT32 | NTFS | WHOLE;
// GRUB's boot.img and GRUB Legacy's stage 1 print the same texts.
constexpr std::string_view GRUB_TEXTS = "GRUB \0Geom\0Hard Disk\0Read\0 Error"sv;
// Three rows share these messages. The Vista row also asks for "TCPA", the NT row for the offset
// table, and the DOS row takes what neither of them accepted.
constexpr std::string_view WINDOWS_MBR_INVALID = "Invalid partition table"sv;
constexpr std::string_view WINDOWS_MBR_ERROR = "Error loading operating system"sv;
constexpr std::string_view WINDOWS_MBR_MISSING = "Missing operating system"sv;
// The full stop belongs to the text. WINDOWS_MBR_MISSING, without it, would be found inside this
// one as well; the other messages keep the two families apart.
constexpr std::string_view SYSLINUX_MISSING = "Missing operating system."sv;
constexpr std::string_view SYSLINUX_MULTIPLE_ENTRIES = "Multiple active partitions."sv;
constexpr std::string_view SYSLINUX_LOAD_ERROR = "Operating system load error."sv;
// The comparison heeds case, so "Missing operating system." does not contain this text.
constexpr std::string_view SYSLINUX_GPT_MISSING = "Missing OS"sv;
constexpr std::string_view SYSLINUX_MULTIPLE = "Multiple active partitions"sv;
constexpr std::string_view SYSLINUX_DISK_ERROR = "Disk error"sv;
constexpr std::string_view ISOLINUX_MISSING = "isolinux.bin missing or corrupt."sv;
// pusha; mov ah,2; int 16h; test al,4; popa; jz +2; mov dl,80h
constexpr std::string_view SYSLINUX_CTRL = "\x60\xB4\x02\xCD\x16\xA8\x04\x61\x74\x02\xB2\x80"sv;
// mov dl,80h; push dx
constexpr std::string_view SYSLINUX_DRIVE_80 = "\xB2\x80\x52"sv;
// The eight bytes after the three-byte jump, 3 to 10, which "SYSLINUX" fills exactly.
constexpr std::uint16_t BPB_OEM = 3;

// clang-format off
constexpr Row TABLE[] = {
    {BootCodeId::grub2, MBR | VBR_AREAS, false, Extra::grub2_fields, "GRUB 2 (boot.img)", nullptr,
     {at(0, "\xEB\x63"sv), at(0x5A, "\x00\x80"sv), text(GRUB_TEXTS)}},
    {BootCodeId::grub2_core, MBR, false, Extra::none,
     "GRUB 2 (diskboot.img, the first sector of core.img)", nullptr,
     {text("loading\0"sv), text("Geom\0Read\0 Error\0"sv)}},
    {BootCodeId::grub_legacy, MBR | VBR_AREAS, false, Extra::none, "GRUB Legacy (stage 1)", nullptr,
     {at(0x3E, "\x03\x02"sv), text(GRUB_TEXTS)}},
    // syslinux's MBRs, each flavour before the plain one: _c reads the
    // Ctrl key (int 16h AH=02h, bit 2) and then takes drive 80h, _f always.
    {BootCodeId::syslinux_gpt_c, MBR, false, Extra::none, "syslinux (gptmbr_c.bin)", nullptr,
     {text(SYSLINUX_GPT_MISSING), text(SYSLINUX_MULTIPLE), text(SYSLINUX_DISK_ERROR),
      text(SYSLINUX_CTRL)}},
    {BootCodeId::syslinux_gpt_f, MBR, false, Extra::none, "syslinux (gptmbr_f.bin)", nullptr,
     {text(SYSLINUX_GPT_MISSING), text(SYSLINUX_MULTIPLE), text(SYSLINUX_DISK_ERROR),
      text(SYSLINUX_DRIVE_80)}},
    {BootCodeId::syslinux_gpt, MBR, false, Extra::none, "syslinux (gptmbr.bin)", nullptr,
     {text(SYSLINUX_GPT_MISSING), text(SYSLINUX_MULTIPLE), text(SYSLINUX_DISK_ERROR)}},
    {BootCodeId::syslinux_mbr_c, MBR, true, Extra::none, "syslinux (mbr_c.bin)", nullptr,
     {text(SYSLINUX_MISSING), text(SYSLINUX_MULTIPLE_ENTRIES), text(SYSLINUX_LOAD_ERROR),
      text(SYSLINUX_CTRL)}},
    {BootCodeId::syslinux_mbr_f, MBR, true, Extra::none, "syslinux (mbr_f.bin)", nullptr,
     {text(SYSLINUX_MISSING), text(SYSLINUX_MULTIPLE_ENTRIES), text(SYSLINUX_LOAD_ERROR),
      text(SYSLINUX_DRIVE_80)}},
    {BootCodeId::syslinux_mbr, MBR, true, Extra::none, "syslinux (mbr.bin)", nullptr,
     {text(SYSLINUX_MISSING), text(SYSLINUX_MULTIPLE_ENTRIES), text(SYSLINUX_LOAD_ERROR)}},
    {BootCodeId::syslinux_alt_c, MBR, false, Extra::alt_partition, "syslinux (altmbr_c.bin)",
     nullptr, {text(SYSLINUX_MISSING), text(SYSLINUX_LOAD_ERROR), text(SYSLINUX_CTRL)}},
    {BootCodeId::syslinux_alt_f, MBR, false, Extra::alt_partition, "syslinux (altmbr_f.bin)",
     nullptr, {text(SYSLINUX_MISSING), text(SYSLINUX_LOAD_ERROR), text(SYSLINUX_DRIVE_80)}},
    {BootCodeId::syslinux_alt, MBR, false, Extra::alt_partition, "syslinux (altmbr.bin)", nullptr,
     {text(SYSLINUX_MISSING), text(SYSLINUX_LOAD_ERROR)}},
    // isohybrid's MBRs (ISOLINUX): isohdppx also boots from a partition,
    // whose GPT entry it looks for ('!GPX').
    {BootCodeId::isohdppx_c, MBR, false, Extra::none, "syslinux isohybrid (isohdppx_c.bin)",
     nullptr, {text(ISOLINUX_MISSING), text("!GPX"sv), text(SYSLINUX_CTRL)}},
    {BootCodeId::isohdppx_f, MBR, false, Extra::none, "syslinux isohybrid (isohdppx_f.bin)",
     nullptr, {text(ISOLINUX_MISSING), text("!GPX"sv), text(SYSLINUX_DRIVE_80)}},
    {BootCodeId::isohdppx, MBR, false, Extra::none, "syslinux isohybrid (isohdppx.bin)", nullptr,
     {text(ISOLINUX_MISSING), text("!GPX"sv)}},
    {BootCodeId::isohdpfx_c, MBR, false, Extra::none, "syslinux isohybrid (isohdpfx_c.bin)",
     nullptr, {text(ISOLINUX_MISSING), text(SYSLINUX_LOAD_ERROR), text(SYSLINUX_CTRL)}},
    {BootCodeId::isohdpfx_f, MBR, false, Extra::none, "syslinux isohybrid (isohdpfx_f.bin)",
     nullptr, {text(ISOLINUX_MISSING), text(SYSLINUX_LOAD_ERROR), text(SYSLINUX_DRIVE_80)}},
    {BootCodeId::isohdpfx, MBR, false, Extra::none, "syslinux isohybrid (isohdpfx.bin)", nullptr,
     {text(ISOLINUX_MISSING), text(SYSLINUX_LOAD_ERROR)}},
    // The diagnostic MBRs: handoff.bin shows the registers it was handed,
    // GeoDsp1S the geometry the BIOS reports.
    {BootCodeId::syslinux_handoff, MBR, false, Extra::none,
     "syslinux handoff.bin (a diagnostic MBR)", nullptr,
     {text("DL: "sv), text("  DS: "sv), text("  SI: "sv), text("Press any key"sv)}},
    {BootCodeId::syslinux_geodsp, MBR, false, Extra::none, "syslinux GeoDsp (a diagnostic MBR)",
     nullptr, {text("@CHS "sv), text("D=CHS"sv), text("}EDD"sv)}},
    {BootCodeId::syslinux_fat, FAT | FAT32, false, Extra::none, "syslinux (FAT boot sector)",
     nullptr, {text("Boot error\r\n"sv)}},
    // The same code away from a BPB (GeoDspMS writes it to a disk's sector 0).
    {BootCodeId::syslinux_fat, MBR, false, Extra::none, "syslinux (FAT boot sector)", nullptr,
     {at(BPB_OEM, "SYSLINUX"sv), {0x1B8, 0x1F0, "Boot error\r\n"sv}}},
    {BootCodeId::extlinux_ext, WHOLE, false, Extra::none, "extlinux (ext boot sector)", nullptr,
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
    {BootCodeId::lilo, MBR | WHOLE, false, Extra::none, "LILO", nullptr, {at(6, "LILO"sv)}},
    // install-mbr's prompt letters, and its parameters' fixed bytes at 0x1B6.
    {BootCodeId::install_mbr, MBR, false, Extra::install_mbr_default,
     "install-mbr (the mbr package)", nullptr, {text("1234F\0\0A"sv), at(0x1B6, "\xEF\x17"sv)}},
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
    // Many kinds of contents come down to a few layouts of the first sector, and only the layout
    // matters for where code can sit.
    switch (first_sector_of(contents)) {
    case FirstSector::table:
        // is_grub_diskboot() relies on unknown contents ending up here, because the row it looks
        // for is in the MBR area only.
        return MBR;
    case FirstSector::fat12_16:
        return FAT;
    case FirstSector::fat32:
        return FAT32;
    case FirstSector::ntfs:
        return NTFS;
    case FirstSector::exfat:
        return EXFAT;
    case FirstSector::boot_loader:
        return WHOLE;
    // Leaves the switch for the empty result, which read_boot_code() reports as not_boot_code.
    case FirstSector::no_code:
        break;
    }
    return std::nullopt;
}

// The bytes that are searched for texts and tested for zeros. Leaving out a filesystem's
// parameters keeps a filled-in BPB from counting as code.
Region region_of(Area area)
{
    switch (area) {
    case MBR:
        // Ends before the disk signature, so a disk with partitions but no boot code still has an
        // all-zero region.
        return {0, DISK_SIGNATURE_OFFSET};
    case FAT:
        return {62, 510};
    case FAT32:
        return {90, 510};
    case NTFS:
        return {84, 510};
    case EXFAT:
        return {120, 510};
    case WHOLE:
        break;
    }
    // Everything but the two signature bytes at the end.
    return {0, 510};
}

// Whether one fact is true of the sector. The sector must reach at least to region.end, which
// read_boot_code() has checked before.
bool holds(std::span<const std::uint8_t> sector, Region region, const Fact &fact)
{
    if (fact.from == CODE) {
        // The whole pattern must fit before the region's end: in the MBR area, which ends at 440,
        // the 23 bytes of "Invalid partition table" can start at 417 at the latest.
        const auto first = sector.begin() + static_cast<std::ptrdiff_t>(region.begin);
        const auto last = sector.begin() + static_cast<std::ptrdiff_t>(region.end);
        return std::search(first, last, fact.bytes.begin(), fact.bytes.end(),
                           [](std::uint8_t a, char b) {
                               // Where char is signed, the pattern byte 80h is -128 and would
                               // never equal the sector's 128 without the cast.
                               return a == static_cast<std::uint8_t>(b);
                           }) != last;
    }
    // Both ends are tried: "Drive " with 0x1AE to 0x1B2 has five possible starts. The region is
    // not consulted, which lets the MBR row of syslinux_fat look for "Boot error" from 0x1B8 on,
    // past the end of the MBR code.
    for (std::size_t offset = fact.from; offset <= fact.to; ++offset)
        if (bytes_at(sector, offset, fact.bytes))
            return true;
    return false;
}

bool extra_holds(std::span<const std::uint8_t> sector, const Row &row)
{
    // Only the NT messages can still turn a row down; the other extras merely name values to read
    // later.
    if (row.extra != Extra::nt_messages)
        return true;
    // Each byte plus 0x100 must be the offset where its message starts: 0x63 means that the first
    // one is at 0x163. The facts have shown only that the messages are somewhere in the code; this
    // ties them to the table.
    for (std::size_t i = 0; i < 3; ++i)
        if (!bytes_at(sector, 0x100 + std::size_t{sector[NT_MESSAGE_TABLE_AT + i]},
                      row.facts[i].bytes))
            return false;
    return true;
}

// Whether the row describes this sector: the area fits, every used fact holds, and then the extra
// check does.
bool matches(std::span<const std::uint8_t> sector, Area area, const Row &row)
{
    if ((row.areas & area) == 0)
        return false;
    const Region region = region_of(area);
    return std::all_of(row.facts.begin(), row.facts.end(),
                       [&](const Fact &fact) {
                           // The unused slots have to be passed over here, because a default Fact
                           // has offset 0 and not CODE.
                           return fact.bytes.empty() || holds(sector, region, fact);
                       }) &&
           extra_holds(sector, row);
}

// Builds the result from the row's fixed values and from the fields its kind of code keeps in the
// sector. Meant for a row that has matched, since the fields mean nothing in other code.
BootCode code_of(std::span<const std::uint8_t> sector, const Row &row)
{
    BootCode code;
    code.id = row.id;
    code.starts_active = row.starts_active;
    code.continues_in = row.continues_in;
    if (row.extra == Extra::grub2_fields) {
        // Stored little-endian, as the sector number that GRUB's first stage loads next.
        code.next_stage_lba = le64(sector, GRUB2_NEXT_STAGE_AT);
        code.grub_drive = sector[GRUB2_DRIVE_AT];
    } else if (row.extra == Extra::alt_partition) {
        // Taken as it stands. A zero here reads the same as no partition, and boot_code_text()
        // then adds nothing.
        code.boots_partition = sector[ALTMBR_PARTITION_AT];
    } else if (row.extra == Extra::install_mbr_default) {
        // Only the low three bits are the choice; a byte of 0x0F gives 7, the active entry.
        const unsigned choice = sector[INSTALL_MBR_DEFAULT_AT] & 7u;
        code.starts_active = choice == 7;
        // The stored choice counts from 0 and the result from 1: 2 becomes partition 3. The floppy
        // (4) and the active entry (7) give 0, for no fixed partition.
        code.boots_partition = choice < 4 ? static_cast<std::uint8_t>(choice + 1) : 0;
    }
    return code;
}

} // namespace

// Names the boot code of a first sector whose contents are already known. The contents choose the
// area, the area chooses the region and the rows that can apply, and the first matching row
// supplies the result.
BootCode read_boot_code(std::span<const std::uint8_t> sector, Contents contents)
{
    BootCode code;
    // Answered from the contents alone, as is the case without an area below; neither needs the
    // sector's bytes.
    if (contents == Contents::zeros) {
        code.id = BootCodeId::zeros;
        return code;
    }
    const std::optional<Area> area = area_of(contents);
    if (!area) {
        code.id = BootCodeId::not_boot_code;
        return code;
    }
    // The searches, the fixed offsets and the field reads below all count on a full sector. A
    // shorter one gets the result as it was constructed.
    if (sector.size() < SAVED_SECTOR_SIZE)
        return code;
    const Region region = region_of(*area);
    // Only the code region counts: a FAT boot sector with a filled BPB and zeros from 62 to 509
    // has no boot code.
    if (all_zero(sector.subspan(region.begin, region.end - region.begin))) {
        code.id = BootCodeId::zeros;
        return code;
    }
    // The order of the table decides here. A gptmbr_c.bin sector also holds all the facts of plain
    // gptmbr.bin, and is told apart only because its own row comes first.
    const auto *const row = std::find_if(std::begin(TABLE), std::end(TABLE),
                                         [&](const Row &r) { return matches(sector, *area, r); });
    return row != std::end(TABLE) ? code_of(sector, *row) : code;
}

// The wording for people, rebuilt from the result alone: the row is found again by its id, and the
// values read from the sector are added to its name.
std::string boot_code_text(const BootCode &code)
{
    // These three ids have no row in the table, so they are answered before the search.
    if (code.id == BootCodeId::unknown)
        return "unknown boot code";
    if (code.id == BootCodeId::zeros)
        return "none (zeros)";
    if (code.id == BootCodeId::not_boot_code)
        return "none (not a boot sector)";
    const auto *const row = std::find_if(std::begin(TABLE), std::end(TABLE),
                                         [&](const Row &r) { return r.id == code.id; });
    // An id without a row gets the same words as unknown code.
    if (row == std::end(TABLE))
        return "unknown boot code";
    const Row &found = *row;
    std::string out = found.name;
    // Large enough for the longest addition: 23 characters of text and at most 20 digits of a
    // 64-bit number.
    char extra[80] = "";
    if (code.id == BootCodeId::grub2) {
        // The cast makes the argument fit %llu on platforms where the 64-bit type is unsigned
        // long.
        std::snprintf(extra, sizeof extra, ", next stage at sector %llu",
                      static_cast<unsigned long long>(code.next_stage_lba));
        out += extra;
        // The special value names no drive of its own, so the text is left without one. Any other
        // is written in hexadecimal: 0x80 gives " of drive 80".
        if (code.grub_drive != GRUB_DRIVE_BOOT_DRIVE) {
            std::snprintf(extra, sizeof extra, " of drive %02X", code.grub_drive);
            out += extra;
        }
    } else if (code.boots_partition != 0) {
        // Reached for altmbr.bin and its variants and for install-mbr, as in "syslinux
        // (altmbr.bin), booting partition 2".
        std::snprintf(extra, sizeof extra, ", booting partition %u", code.boots_partition);
        out += extra;
    }
    return out;
}

// A short fixed word for each id, without spaces and independent of the names in the table. The
// switch has no default, so a compiler that warns about unhandled enumerators points out a new
// one.
const char *boot_code_id(BootCodeId id)
{
    switch (id) {
    case BootCodeId::unknown:
        return "unknown";
    case BootCodeId::zeros:
        return "none-zeros";
    case BootCodeId::not_boot_code:
        return "none-not-a-boot-sector";
    case BootCodeId::grub2:
        return "grub2-boot-img";
    case BootCodeId::grub2_core:
        return "grub2-diskboot-img";
    case BootCodeId::grub_legacy:
        return "grub-legacy-stage1";
    case BootCodeId::syslinux_mbr:
        return "syslinux-mbr";
    case BootCodeId::syslinux_gpt:
        return "syslinux-gptmbr";
    case BootCodeId::syslinux_alt:
        return "syslinux-altmbr";
    case BootCodeId::syslinux_fat:
        // Stands for both rows of this id, so the word does not tell whether the code was found in
        // a FAT boot sector or in the MBR area.
        return "syslinux-fat";
    case BootCodeId::extlinux_ext:
        return "extlinux-ext";
    case BootCodeId::windows_nt_mbr:
        return "windows-nt-mbr";
    case BootCodeId::windows_vista_mbr:
        return "windows-vista-mbr";
    case BootCodeId::dos_mbr:
        return "dos-mbr";
    case BootCodeId::freebsd_boot0:
        return "freebsd-boot0";
    case BootCodeId::lilo:
        return "lilo";
    case BootCodeId::msdos:
        return "msdos";
    case BootCodeId::pcdos:
        return "pcdos";
    case BootCodeId::windows9x:
        return "windows9x";
    case BootCodeId::ntldr_fat:
        return "ntldr-fat";
    case BootCodeId::ntldr_fat32:
        return "ntldr-fat32";
    case BootCodeId::ntldr_ntfs:
        return "ntldr-ntfs";
    case BootCodeId::bootmgr_fat:
        return "bootmgr-fat";
    case BootCodeId::bootmgr_fat32:
        return "bootmgr-fat32";
    case BootCodeId::bootmgr_ntfs:
        return "bootmgr-ntfs";
    case BootCodeId::bootmgr_exfat:
        return "bootmgr-exfat";
    case BootCodeId::freedos:
        return "freedos";
    case BootCodeId::mkfs_fat_placeholder:
        return "mkfs-fat-placeholder";
    case BootCodeId::mkntfs_placeholder:
        return "mkntfs-placeholder";
    case BootCodeId::syslinux_mbr_c:
        return "syslinux-mbr-c";
    case BootCodeId::syslinux_mbr_f:
        return "syslinux-mbr-f";
    case BootCodeId::syslinux_gpt_c:
        return "syslinux-gptmbr-c";
    case BootCodeId::syslinux_gpt_f:
        return "syslinux-gptmbr-f";
    case BootCodeId::syslinux_alt_c:
        return "syslinux-altmbr-c";
    case BootCodeId::syslinux_alt_f:
        return "syslinux-altmbr-f";
    case BootCodeId::isohdpfx:
        return "isohybrid-isohdpfx";
    case BootCodeId::isohdpfx_c:
        return "isohybrid-isohdpfx-c";
    case BootCodeId::isohdpfx_f:
        return "isohybrid-isohdpfx-f";
    case BootCodeId::isohdppx:
        return "isohybrid-isohdppx";
    case BootCodeId::isohdppx_c:
        return "isohybrid-isohdppx-c";
    case BootCodeId::isohdppx_f:
        return "isohybrid-isohdppx-f";
    case BootCodeId::syslinux_handoff:
        return "syslinux-handoff";
    case BootCodeId::syslinux_geodsp:
        return "syslinux-geodsp";
    case BootCodeId::install_mbr:
        return "install-mbr";
    }
    // Reached only by a value that is none of the enumerators.
    return "unknown";
}

std::span<const BootCodeId> every_boot_code()
{
    // Static, so that the returned span stays valid after the call. The check below compares the
    // number of entries with the last enumerator's value, which works as long as the values run
    // from 0 without gaps.
    static constexpr BootCodeId EVERY[] = {
        BootCodeId::unknown,
        BootCodeId::zeros,
        BootCodeId::not_boot_code,
        BootCodeId::grub2,
        BootCodeId::grub2_core,
        BootCodeId::grub_legacy,
        BootCodeId::syslinux_mbr,
        BootCodeId::syslinux_gpt,
        BootCodeId::syslinux_alt,
        BootCodeId::syslinux_fat,
        BootCodeId::extlinux_ext,
        BootCodeId::windows_nt_mbr,
        BootCodeId::windows_vista_mbr,
        BootCodeId::dos_mbr,
        BootCodeId::freebsd_boot0,
        BootCodeId::lilo,
        BootCodeId::msdos,
        BootCodeId::pcdos,
        BootCodeId::windows9x,
        BootCodeId::ntldr_fat,
        BootCodeId::ntldr_fat32,
        BootCodeId::ntldr_ntfs,
        BootCodeId::bootmgr_fat,
        BootCodeId::bootmgr_fat32,
        BootCodeId::bootmgr_ntfs,
        BootCodeId::bootmgr_exfat,
        BootCodeId::freedos,
        BootCodeId::mkfs_fat_placeholder,
        BootCodeId::mkntfs_placeholder,
        BootCodeId::syslinux_mbr_c,
        BootCodeId::syslinux_mbr_f,
        BootCodeId::syslinux_gpt_c,
        BootCodeId::syslinux_gpt_f,
        BootCodeId::syslinux_alt_c,
        BootCodeId::syslinux_alt_f,
        BootCodeId::isohdpfx,
        BootCodeId::isohdpfx_c,
        BootCodeId::isohdpfx_f,
        BootCodeId::isohdppx,
        BootCodeId::isohdppx_c,
        BootCodeId::isohdppx_f,
        BootCodeId::syslinux_handoff,
        BootCodeId::syslinux_geodsp,
        BootCodeId::install_mbr,
    };
    // The last value closes the list; a new one goes after it, and here.
    static_assert(std::size(EVERY) == static_cast<std::size_t>(BootCodeId::install_mbr) + 1);
    return EVERY;
}

bool is_grub_diskboot(std::span<const std::uint8_t> sector)
{
    // Looked at with unknown contents, since this sector belongs to no filesystem or partition
    // table that could describe it. A sector that is too short, all zeros in its code region or
    // claimed by another row gives false.
    return read_boot_code(sector, Contents::unknown).id == BootCodeId::grub2_core;
}
