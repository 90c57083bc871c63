// The copy of its boot sectors that a file system keeps (FAT32 at sectors
// 6-8, NTFS in the partition's last sector, exFAT's backup boot region at
// 12-23): where it lies, and whether it may be written onto the boot sector
// (from the copy) or the boot sector onto it (to the copy). Pure logic over
// the bytes the caller read; every byte is untrusted.
#pragma once

#include "mbr/boot_record.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// exFAT's boot checksum over sectors 0-10 of a boot region (bytes 106, 107
// and 112, the volume flags and percent in use, left out); region holds at
// least 11 sectors of sector_size bytes.
std::uint32_t exfat_boot_checksum(std::span<const std::uint8_t> region, std::size_t sector_size);

// Whether sector 11 of a region of 12 sectors is the checksum of sectors 0-10
// repeated; false when region holds less.
bool exfat_checksum_matches(std::span<const std::uint8_t> region, std::size_t sector_size);

enum class CopyKind : std::uint8_t { fat32, ntfs, exfat };

// The copy's place, in bytes from the partition's start: it holds as many
// bytes as the boot sectors it copies (from byte 0): FAT32 three sectors,
// NTFS one, exFAT twelve, in the file system's own sector size.
struct CopyPlace {
    CopyKind kind = CopyKind::fat32;
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
    std::uint32_t fs_sector_size = 0;
    std::uint64_t fs_sector = 0; // offset in the file system's sectors
};

// A partition on the disk, in the disk's logical sectors.
struct PartitionPlace {
    std::uint64_t first = 0;
    std::uint64_t sectors = 0;
    std::uint32_t sector_size = 512;
    std::optional<std::uint64_t> ebr_sector; // of a logical partition
};

// The first sector of FAT32's copy, in its sectors: the boot sector's
// backup-sector field when the boot sector is a valid FAT32 one (boot_bytes
// its first sector or more, boot the recogniser's record of them), the field
// is 3 or more and its three sectors lie inside the reserved sectors; else 6.
std::uint64_t fat32_copy_sector(const BootRecord &boot, std::span<const std::uint8_t> boot_bytes);

// Whether sector (one file-system sector or more) is a boot sector of kind
// with sectors of fs_sector_size bytes: the recogniser's kind, that sector
// size, and 55 AA at bytes 510 and 511.
bool valid_boot_sector(CopyKind kind, std::span<const std::uint8_t> sector,
                       std::uint32_t fs_sector_size);

// Why a copy is not written, in the order the checks run.
enum class CopyFault : std::uint8_t {
    none,
    other_kind,       // the boot sector is of a kind that keeps no copy (never replaced by one)
    no_copy,          // the boot sector is no file system's, and no copy was found
    ambiguous,        // copies of more than one file system were found
    copy_invalid,     // the copy is not a valid boot sector of that file system
    copy_misfit,      // its BPB does not fit the partition
    checksum,         // exFAT: sector 11 of the region is not its checksum
    boot_invalid,     // (to the copy) the boot sector is not a valid one of its file system
    boot_misfit,      // (to the copy) its BPB does not fit the partition
    outside_reserved, // (to the copy) FAT32: the copy's sectors are not all reserved sectors
    same,             // the boot sectors and the copy are already the same
};

// Whether a BPB fits the partition: its total sectors end inside it (NTFS's
// leave its last sector for the copy, and name it) and its hidden sectors
// (exFAT's partition offset) are 0 or the partition's start, in logical
// sectors or in its own, or the start relative to its EBR as DOS writes it.
bool bpb_fits(const BootRecord &record, CopyKind kind, const PartitionPlace &partition);

// --- from the copy

// Where to look for a copy: the place of the boot sector's own kind when it
// is a FAT32, NTFS or exFAT boot sector; else every kind's place in sectors
// of the disk's size (the boot sector is damaged, or of a kind without copy).
// boot_bytes: the partition's first bytes as read.
std::vector<CopyPlace> from_copy_places(const BootRecord &boot,
                                        std::span<const std::uint8_t> boot_bytes,
                                        const PartitionPlace &partition);

// A place of from_copy_places and its bytes as read (empty: unreadable).
struct CopyRead {
    CopyPlace place;
    std::span<const std::uint8_t> bytes;
};

struct CopyCheck {
    CopyFault fault = CopyFault::none;
    CopyPlace place; // the copy's place, where one was taken
};

// Whether the copy may be written onto the boot sectors: of the places read,
// the one that holds a valid boot sector of its kind (of the boot sector's
// own kind, where it has one; none over a recognised kind that keeps no
// copy, such as ext4 or FAT16), fitting the partition, with exFAT's checksum;
// `same` when the boot sectors already hold it (FAT32's dirty flag, its
// FSInfo's free-cluster hints and exFAT's volume flags and percent in use
// left out). boot_bytes must hold the copy's size from the partition's start.
CopyCheck check_from_copy(const BootRecord &boot, std::span<const std::uint8_t> boot_bytes,
                          std::span<const CopyRead> reads, const PartitionPlace &partition);

// --- to the copy

// Where the boot sector goes: its kind's place, when it is a FAT32, NTFS or
// exFAT boot sector.
std::optional<CopyPlace> to_copy_place(const BootRecord &boot,
                                       std::span<const std::uint8_t> boot_bytes,
                                       const PartitionPlace &partition);

// Whether the boot sectors may be written onto the copy: a valid boot sector
// that fits the partition (exFAT with its checksum), FAT32's copy inside the
// reserved sectors; `same` when copy_bytes (what the copy's place holds now)
// already hold them.
CopyCheck check_to_copy(const BootRecord &boot, std::span<const std::uint8_t> boot_bytes,
                        std::span<const std::uint8_t> copy_bytes, const PartitionPlace &partition);
