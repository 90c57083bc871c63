// The MBR image: 446 bytes of boot code, four 16-byte partition entries and
// the signature 0x55 0xAA. Accessors are pure functions of the image.
#pragma once

#include "mbr/sector.h"

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t BOOTCODE_SIZE = 446;
inline constexpr std::size_t PT_ENTRY_SIZE = 16;
inline constexpr std::size_t PT_ENTRY_COUNT = 4;

// Each id is its field's byte offset within an entry.
enum PartitionField : std::uint8_t {
    PT_Active = 0,
    PT_StartSide = 1,
    PT_StartTrack = 2,
    PT_StartSector = 3,
    PT_System = 4,
    PT_EndSide = 5,
    PT_EndTrack = 6,
    PT_EndSector = 7,
    PT_FirstSector = 8,
    PT_TotalSector = 12,
};

// A one-byte field of entry index (0..3).
std::uint8_t pt_byte(ConstSectorSpan mbr, std::uint8_t index, PartitionField ref);

// PT_FirstSector or PT_TotalSector of entry index, little-endian, unsigned.
std::uint32_t pt_long(ConstSectorSpan mbr, std::uint8_t index, PartitionField ref);

// 1 when bytes 510 and 511 are 0x55 0xAA, else 0.
int mbr_signature_ok(ConstSectorSpan mbr);

// True when an entry has system id EE: the MBR only guards a GUID partition table.
bool has_protective_entry(ConstSectorSpan mbr);
