// The MBR image: 446 bytes of boot code, four 16-byte partition entries and
// the signature 0x55 0xAA. Accessors are pure functions of the image.
#pragma once

#include "mbr/sector.h"

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t BOOTCODE_SIZE = 446; // boot code before the table
inline constexpr std::size_t PARTITION_TABLE_OFFSET = BOOTCODE_SIZE;
inline constexpr std::size_t PT_ENTRY_SIZE = 16;
inline constexpr std::size_t PT_ENTRY_COUNT = 4;
inline constexpr std::size_t SIGNATURE_OFFSET = 510;      // 0x55 0xAA
inline constexpr std::size_t DISK_SIGNATURE_OFFSET = 440; // the disk's 32-bit identifier
inline constexpr std::size_t DISK_SIGNATURE_SIZE = 4;

// Each id is its field's byte offset within an entry. The CHS bytes are
// kept whole: the sector byte holds the sector number in its low six bits
// and the top two cylinder bits above them, the cylinder byte the low eight
// cylinder bits. (The listing calls them Side, Track and Sector.)
enum PartitionField : std::uint8_t {
    PT_Active = 0,
    PT_StartHead = 1,
    PT_StartSectorByte = 2,
    PT_StartCylinderByte = 3,
    PT_System = 4,
    PT_EndHead = 5,
    PT_EndSectorByte = 6,
    PT_EndCylinderByte = 7,
    PT_FirstSector = 8,
    PT_TotalSector = 12,
};

// A one-byte field of entry index (0..3).
std::uint8_t pt_byte(ConstSectorSpan mbr, std::uint8_t index, PartitionField ref);

// PT_FirstSector or PT_TotalSector of entry index, little-endian, unsigned.
std::uint32_t pt_long(ConstSectorSpan mbr, std::uint8_t index, PartitionField ref);

// The disk signature: bytes 440 to 443, little-endian.
std::uint32_t disk_signature(ConstSectorSpan mbr);

// True when bytes 510 and 511 are 0x55 0xAA.
bool mbr_signature_ok(ConstSectorSpan mbr);

// True when bytes 446 to 511 (the four entries and the signature) are the
// same in both; each holds at least 512 bytes.
bool same_partition_table(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// True when an entry has system id EE: the MBR only guards a GUID partition table.
bool has_protective_entry(ConstSectorSpan mbr);

// True when an entry has an extended type: it holds logical partitions.
bool has_extended_entry(ConstSectorSpan mbr);

// The number of used entries (1 to 4) when the sector holds a valid
// partition table, else 0. Valid: 55 AA at 510; every entry's boot flag is
// 00 or 80; an entry is used when its type is not 00 and its size not 0; a
// used entry ends within 2^32 sectors; no two used entries share a sector,
// but for EE entries (a hybrid MBR's guard of a GUID partition table); and
// at least one entry is used. An entry may start at sector 0 (isohybrid's).
unsigned valid_table_entries(ConstSectorSpan sector);

// True when entry index (0..3) takes room on the disk: it is used, has a
// size and is no EE entry (whose room is the GUID partition table's).
bool entry_holds_space(ConstSectorSpan mbr, std::uint8_t index);
