// What the first sectors of a partition, or sector 0 of a disk, hold: the
// file system or other format with its label and serial, the boot code and
// where it leads, the checks that explain a failed boot, the intact copy of
// a lost boot sector, and the stable ids scripts read beside the words. Pure logic
// over the bytes the caller read; every byte is untrusted. A format whose
// structures lie past the span's end stays unseen, and the record says so
// ("too few bytes read to tell") only where the caller says the partition or
// the disk ended there; nothing is read past the span.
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
    zeros, // the first sector is zero and nothing in the span is recognised
    mbr,   // a valid partition table (or sector 0 of the disk: the caller says so)
    ebr,   // an extended boot record (the caller says so)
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
    minix_table, // the subpartition table of a Minix slice (the caller says so)
    f2fs,
    minix_v1,
    minix_v2,
    minix_v3,
    udf,
    iso9660,
    hfs,
    hfsplus,
    squashfs,
    jfs,
    reiserfs,
    nilfs2,
    bcache,
    lvm2,           // an LVM2 physical volume
    linux_raid_1_1, // a Linux RAID member, superblock 1.1 at its start
    linux_raid_1_2, // superblock 1.2 at 4 KiB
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
    // syslinux's flavours: _c boots drive 80 while Ctrl is held, _f always.
    syslinux_mbr_c,
    syslinux_mbr_f,
    syslinux_gpt_c,
    syslinux_gpt_f,
    syslinux_alt_c,
    syslinux_alt_f,
    isohdpfx, // isohybrid's MBR of an ISO image
    isohdpfx_c,
    isohdpfx_f,
    isohdppx, // isohybrid's MBR that also boots from a partition
    isohdppx_c,
    isohdppx_f,
    syslinux_handoff, // diagnostic MBRs that syslinux ships
    syslinux_geodsp,
    install_mbr, // the mbr package's boot manager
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
    // The partition number the code boots whatever the flags say: altmbr.bin's
    // byte 439, install-mbr's default; 0 when unset.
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

// Where the bytes stand, as the caller knows it from the partition tables:
// a place names the sector whatever it holds.
enum class Place : std::uint8_t {
    anywhere,    // a partition's start, a sector by its number, a file
    disk_start,  // sector 0 of the disk: the MBR
    ebr,         // a sector of the chain of extended boot records
    minix_table, // the first sector of a Minix slice
};

// What the caller knows of the span beside its bytes.
struct SpanFacts {
    Place place = Place::anywhere;
    // The partition or the disk ends inside BOOT_RECORD_READ_SIZE: formats
    // past the span's end cannot be told. Otherwise the span is all there is
    // to judge (one sector, a file, or the whole read).
    bool ends_early = false;
};

struct BootRecord {
    Contents contents = Contents::unknown;
    Place place = Place::anywhere;
    // The span was cut by the partition's or the disk's end (or is shorter
    // than a sector) before a format it may hold: unknown may be one of those.
    bool cut_short = false;
    // An MBR away from sector 0: its used entries (1 to 4).
    unsigned partitions = 0;
    // Where the format's own structure starts, in bytes from the span's start
    // (LVM2's label is in any of the first four sectors).
    std::size_t format_at = 0;
    // The volume's label and serial (or UUID) as blkid shows them, where the
    // format keeps them inside the span: labels as raw bytes (UTF-16 ones in
    // UTF-8), which may hold control bytes; empty where there are none.
    std::string label;
    std::string serial;
    BpbFacts bpb;
    BootCode code;
};

// What bytes (the first sector or more of a partition, up to
// BOOT_RECORD_READ_SIZE) hold. A format recognised anywhere in the span names
// the record; then a valid partition table (an MBR); then "zeros" when the
// first sector is zero, else unknown.
BootRecord read_boot_record(std::span<const std::uint8_t> bytes, SpanFacts facts = {});

// The boot code of the sector that holds contents: the code outside a BPB,
// or bytes 0..439 of an MBR or of a sector of unknown contents.
BootCode read_boot_code(std::span<const std::uint8_t> sector, Contents contents);

// The kind alone, as a noun phrase: "FAT32", "ext4", "the MBR", "an extended
// boot record", "the GUID partition table", "zeros", "unknown contents".
const char *contents_name(Contents contents);

// The kind with the BPB's facts: "FAT32, volume serial 1A2B-3C4D, label NO
// NAME, 81920 sectors, hidden sectors 2048"; "an MBR with 2 partitions" away
// from sector 0; "unknown (too few bytes read to tell)" for an unknown record
// that was cut short.
std::string contents_text(const BootRecord &record);

// The kind as lsblk -f shows it (FSTYPE, FAT's version): "FAT32", "ext4",
// "swap", "crypto_LUKS", "zeros"; "MBR", "EBR", "GPT" for the tables.
const char *contents_short_name(Contents contents);

// Stable ids for scripts, kebab-case, never changed once chosen ("fat32",
// "linux-swap"; "grub2-boot-img", "none-zeros"), and the closed lists of the
// values they name, in their enums' order.
const char *contents_id(Contents contents);
const char *boot_code_id(BootCodeId id);
std::span<const Contents> every_contents();
std::span<const BootCodeId> every_boot_code();

// "GRUB 2 (boot.img), next stage at sector 2048", "BOOTMGR (FAT32)",
// "none (zeros)", "unknown boot code".
std::string boot_code_text(const BootCode &code);

// What a 512-byte sector alone shows: the format where it holds no boot code
// ("zeros", "an extended boot record", "XFS"), else its boot code ("no known
// boot code" when unknown).
std::string sector_holds_text(const BootRecord &record);

// What the first 512 bytes of each kind hold beside its boot code, decided
// once: which BPB a write keeps, and where boot code may lie.
enum class FirstSector : std::uint8_t {
    table,       // a partition table's sector, or one that leaves an MBR's room
                 // free (an ISO image's system area may hold one)
    fat12_16,    // a BPB: FAT12 or FAT16
    fat32,       // FAT32's
    ntfs,        // NTFS's
    exfat,       // exFAT's
    boot_loader, // left whole to a boot loader (ext, Btrfs and others)
    no_code,     // the format's own structures fill it, or it holds only zeros
};
FirstSector first_sector_of(Contents contents);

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

// Whether a boot-sector write of the first 512 bytes of a sector of
// sector_size would overwrite the record's own structures, and so never
// happens: always for the tables, XFS, LUKS, BitLocker, Linux swap's header,
// squashfs and a RAID superblock 1.1; where the superblock starts inside the
// first sector (f2fs, Minix, HFS, HFS+, NILFS2, LVM2's label) on sectors
// larger than 512 bytes, and for an LVM2 label in the first 512 bytes.
bool never_overwritten(const BootRecord &record, std::uint32_t sector_size);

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

// A partition whose boot sector is lost: the bytes read from its start (up
// to BOOT_RECORD_READ_SIZE), its last sector read on its own (empty when not
// read), its size in sectors of sector_size.
struct PartitionBytes {
    std::span<const std::uint8_t> start;
    std::span<const std::uint8_t> last_sector;
    std::uint64_t sectors = 0;
    std::uint32_t sector_size = 512;
};
struct IntactCopy {
    std::uint64_t fs_sector; // the copy's place, in the file system's own sectors
    BootRecord record;       // what the copy holds
};
// Where the boot sector is zeros or unknown, the file system's copy that is
// still valid: FAT32's sector 6, exFAT's sector 12 (each in the copy's own
// sector size, which must agree with its place), NTFS's at the partition's
// end (the copy's total sectors must put it there). A valid copy ends with
// 55 AA and describes no more than the partition holds.
std::optional<IntactCopy> intact_backup_copy(const PartitionBytes &partition);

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
