// Sector sizes, sector buffers and the numbers that address drives and sectors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

// The 512 bytes the tools work on and save: an MBR, a boot sector, a sector
// file. A device's logical sector may be larger; its first 512 bytes count.
inline constexpr std::size_t SAVED_SECTOR_SIZE = 512;
// A device's logical sector size: a power of two from 512 up to this.
inline constexpr std::size_t MAX_SECTOR_SIZE = 65536;
// The most one transfer moves: a partition's first 68 KiB (a boot record and
// the superblocks behind it) in one read, whatever the sector size.
inline constexpr std::size_t MAX_TRANSFER_SIZE = 2 * MAX_SECTOR_SIZE;

// BIOS drive number: 0x00..0x7F drive letters (A: first), 0x80..0xFF physical drives.
using DriveNo = std::uint8_t;
inline constexpr DriveNo DEFAULT_DRIVE = 0x80;

// Absolute logical sector number; sector N starts at byte N * the device's sector size.
using SectorNo = std::int64_t;

using Sector = std::array<std::uint8_t, SAVED_SECTOR_SIZE>;
using SectorSpan = std::span<std::uint8_t, SAVED_SECTOR_SIZE>;
using ConstSectorSpan = std::span<const std::uint8_t, SAVED_SECTOR_SIZE>;

constexpr bool is_valid_sector_size(std::size_t size)
{
    return size >= SAVED_SECTOR_SIZE && size <= MAX_SECTOR_SIZE && (size & (size - 1)) == 0;
}

// Reads whole logical sectors from `first` on into out, whose size is a
// multiple of the sector size; false when they cannot be read.
using LogicalSectorReader = std::function<bool(std::uint64_t first, std::span<std::uint8_t> out)>;

// Numbers of more than one byte in disk structures are little-endian.
constexpr std::uint16_t le16(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

constexpr std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

constexpr std::uint64_t le64(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return le32(bytes, at) | static_cast<std::uint64_t>(le32(bytes, at + 4)) << 32;
}
