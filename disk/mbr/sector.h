// Sector sizes, sector buffers and the numbers that address drives and sectors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The tools work on the first 512 bytes of a logical sector, whatever the device's size.
inline constexpr std::size_t SECTOR_SIZE = 512;
// Logical sector sizes a device or a device map may have: powers of two up to this.
inline constexpr std::size_t MAX_SECTOR_SIZE = 65536;

// BIOS drive number: 0x00..0x7F drive letters (A: first), 0x80..0xFF physical drives.
using DriveNo = std::uint8_t;
inline constexpr DriveNo DEFAULT_DRIVE = 0x80;

// Absolute logical sector number; sector N starts at byte N * the device's sector size.
using SectorNo = std::int64_t;

using Sector = std::array<std::uint8_t, SECTOR_SIZE>;
using SectorSpan = std::span<std::uint8_t, SECTOR_SIZE>;
using ConstSectorSpan = std::span<const std::uint8_t, SECTOR_SIZE>;

constexpr bool is_valid_sector_size(std::size_t size)
{
    return size >= SECTOR_SIZE && size <= MAX_SECTOR_SIZE && (size & (size - 1)) == 0;
}
