// What the first sectors of a partition, or sector 0 of a disk, hold: the
// file system or other format, the boot code and where it leads, and the
// checks that explain a failed boot. Pure logic over the bytes the caller
// read; every byte is untrusted. Input shorter than a format needs leaves
// that format unseen ("cannot tell"); nothing is read past the span.
#pragma once

#include "mbr/sector.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// What the caller reads from a partition's start in one transfer: enough for
// Btrfs's superblock at 64 KiB (its magic at 64 KiB + 64) and all before it.
inline constexpr std::size_t BOOT_RECORD_READ_SIZE = std::size_t{68} * 1024;

enum class Contents : std::uint8_t {
    unknown,
    zeros, // every byte read is zero
    mbr,   // sector 0 of the disk (the caller says so)
    ebr,   // an extended boot record
    gpt_header,
    fat12,
    fat16,
    fat32,
    exfat,
    ntfs,
    bitlocker,
    ext2,
    ext3,
    ext4,
    xfs,
    btrfs,
    luks1,
    luks2,
    linux_swap,
};

enum class BootCodeId : std::uint8_t {
    unknown,
    zeros,          // the code area is all zero
    not_boot_code,  // the format keeps no boot code in its first sector
    grub2,          // boot.img
    grub2_core,     // diskboot.img: core.img's first sector
    grub_legacy,    // stage 1
    syslinux_mbr,   // mbr.bin
    syslinux_gpt,   // gptmbr.bin
    syslinux_alt,   // altmbr.bin
    syslinux_fat,   // the FAT boot sector of syslinux (or extlinux)
    extlinux_ext,   // the ext boot sector of extlinux
    windows_nt_mbr, // Windows NT, 2000, XP
    windows_vista_mbr,
    dos_mbr,
    freebsd_boot0,
    lilo,
    msdos,     // IO.SYS
    pcdos,     // IBMBIO.COM
    windows9x, // WINBOOT.SYS
    ntldr_fat,
    ntldr_fat32,
    ntldr_ntfs,
    bootmgr_fat,
    bootmgr_fat32,
    bootmgr_ntfs,
    bootmgr_exfat,
    freedos,
    mkfs_fat_placeholder,
    mkntfs_placeholder,
};

struct BootCode {
    BootCodeId id = BootCodeId::unknown;
    // The code boots the one entry of the partition table flagged active.
    bool starts_active = false;
    // Later sectors of the file system that hold the rest of this code, as
    // text ("1 to 15"); nullptr when the code is whole in its sector.
    const char *continues_in = nullptr;
    // GRUB 2: the LBA of core.img's first sector (diskboot.img), and the
    // drive it is read from (GRUB_DRIVE_BOOT_DRIVE: the drive the BIOS booted).
    std::uint64_t next_stage_lba = 0;
    std::uint8_t grub_drive = 0;
    // altmbr.bin: the partition number it boots (byte 439); 0 when unset.
    std::uint8_t boots_partition = 0;
};
inline constexpr std::uint8_t GRUB_DRIVE_BOOT_DRIVE = 0xFF;

// A BPB's facts (FAT12/16/32, exFAT, NTFS); all zero and empty elsewhere.
struct BpbFacts {
    std::uint32_t bytes_per_sector = 0;
    std::uint64_t total_sectors = 0;
    // The partition's start as the boot code takes it: the hidden-sectors
    // field (FAT, NTFS) or exFAT's partition offset.
    std::uint64_t hidden_sectors = 0;
    bool has_serial = false;
    std::uint64_t serial = 0; // 32 bits on FAT and exFAT, 64 on NTFS
    // Raw bytes of the BPB's fields, trailing blanks and what follows a NUL
    // taken off; they may hold control bytes. label only on FAT12/16/32 with
    // the extended signature 0x29.
    std::string label;
    std::string oem;
    std::uint16_t fat32_backup_sector = 0; // the BPB's field; 0 or FFFF: none
    std::uint8_t exfat_sector_shift = 0;
};

struct BootRecord {
    Contents contents = Contents::unknown;
    // The span was shorter than a format needs that was not found: an
    // unknown or zeros result may be one of those.
    bool cut_short = false;
    BpbFacts bpb;
    BootCode code;
};

// What bytes (the first sector or more of a partition, up to
// BOOT_RECORD_READ_SIZE) hold. disk_start: the bytes are sector 0 of the
// disk, whose contents are the MBR whatever its code.
BootRecord read_boot_record(std::span<const std::uint8_t> bytes, bool disk_start = false);

// The boot code of the sector that holds contents: the code outside a BPB,
// or bytes 0..439 of an MBR or of a sector of unknown contents.
BootCode read_boot_code(std::span<const std::uint8_t> sector, Contents contents);

// The kind alone, as a noun phrase: "FAT32", "ext4", "the MBR", "an extended
// boot record", "the GUID partition table", "zeros", "unknown contents".
const char *contents_name(Contents contents);

// The kind with the BPB's facts: "FAT32, volume serial 1A2B-3C4D, label NO
// NAME, 81920 sectors, hidden sectors 2048"; "cannot tell from 512 bytes"
// for an unknown record that was cut short.
std::string contents_text(const BootRecord &record);

// "GRUB 2 (boot.img), next stage at sector 2048", "BOOTMGR (FAT32)",
// "none (zeros)", "unknown boot code".
std::string boot_code_text(const BootCode &code);

// What a 512-byte sector alone shows: the format where it holds no boot code
// ("zeros", "an extended boot record", "XFS"), else its boot code ("no known
// boot code" when unknown).
std::string sector_holds_text(const BootRecord &record);

// --- boot sectors and their restore

enum class BootSectorKind : std::uint8_t { none, fat12_16, fat32, ntfs };

// Whether contents is a FAT or NTFS boot sector, and which.
BootSectorKind boot_sector_kind(Contents contents);

// The BPB bytes an install keeps, inclusive: FAT12/16 3..61, FAT32 3..89,
// NTFS 3..83; empty for BootSectorKind::none.
struct ByteRange {
    std::size_t first;
    std::size_t last;
};
std::optional<ByteRange> kept_bpb_range(BootSectorKind kind);

// Kinds that a boot-sector write never overwrites: the MBR, an extended boot
// record, a GPT header, XFS, LUKS, BitLocker, Linux swap's header.
bool never_overwritten(Contents contents);

struct BpbDifference {
    bool serial = false;
    bool total_sectors = false;
};
BpbDifference bpb_difference(const BpbFacts &a, const BpbFacts &b);

// Whether two exFAT boot sectors differ in a byte other than 106, 107
// (volume flags) and 112 (percent in use) of the first 512; true also when
// either holds less.
bool exfat_differs_beyond_volatile(std::span<const std::uint8_t> a,
                                   std::span<const std::uint8_t> b);

// Where the file system keeps its copy of the boot sector: FAT32 the BPB's
// backup sector, NTFS the sector after the BPB's total (the partition's
// last), exFAT sector 12 of its own sectors. Empty for FAT12/16, for a
// FAT32 backup field of 0 or FFFF, and for other contents.
struct BackupPlace {
    std::uint64_t byte_offset; // from the partition's start
    std::uint64_t fs_sector;   // in the file system's own sector size
    std::uint32_t sector_size;
};
std::optional<BackupPlace> backup_place(const BootRecord &record);

// --- the checks that explain a failed boot

enum class HiddenCheck : std::uint8_t {
    not_applicable, // no FAT or NTFS BPB
    matches,        // the partition's start
    matches_ebr,    // the start relative to its EBR, as DOS writes it
    differs,
};
// partition_start: absolute; ebr_sector: the EBR of a logical partition.
HiddenCheck check_hidden_sectors(const BootRecord &record, std::uint64_t partition_start,
                                 std::optional<std::uint64_t> ebr_sector = std::nullopt);

enum class BackupCheck : std::uint8_t { not_applicable, same, differs, cannot_tell };
// A FAT, exFAT or NTFS boot sector against its copy (the file system's
// backup, or a saved one), leaving out the bytes Windows changes in
// the primary alone (the dirty flag: byte 0x25 of FAT12/16, 0x41 of FAT32;
// exFAT's 106, 107 and 112). One sector of the file system's size is
// compared, cannot_tell when either span holds less (at least 512 bytes).
BackupCheck check_backup(const BootRecord &record, std::span<const std::uint8_t> primary,
                         std::span<const std::uint8_t> backup);

// core.img's first sector (GRUB's diskboot.img), known by its texts.
bool is_grub_diskboot(std::span<const std::uint8_t> sector);

enum class NextStageCheck : std::uint8_t { not_applicable, ok, past_end, not_diskboot };
// GRUB 2's next stage: its LBA against the disk's sector count, and the
// sector read from it (empty when not read).
NextStageCheck check_next_stage(const BootCode &code, std::uint64_t disk_sectors,
                                std::span<const std::uint8_t> next_sector);

struct BootFlags {
    unsigned active = 0;         // entries flagged 80
    std::uint8_t odd_mask = 0;   // bit i: entry i's flag is neither 00 nor 80
    bool active_problem = false; // the code starts the active entry, and none
                                 // or more than one is flagged
};
BootFlags check_boot_flags(ConstSectorSpan mbr, const BootCode &code);
