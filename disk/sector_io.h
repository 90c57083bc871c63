// Drive addressing and single-sector transfers between a raw device and a
// caller's buffer. Every call opens the device, moves one sector and closes it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

inline constexpr std::size_t SECTOR_SIZE = 512;
inline constexpr std::uint8_t DEFAULT_DRIVE = 0x80;

// BIOS drive number: 0x00..0x7F drive letters (A: first), 0x80..0xFF physical drives.
using DriveNo = std::uint8_t;

// Absolute sector number; sector N starts at byte N * 512.
using SectorNo = std::int64_t;

using Sector = std::array<std::uint8_t, SECTOR_SIZE>;
using SectorSpan = std::span<std::uint8_t, SECTOR_SIZE>;
using ConstSectorSpan = std::span<const std::uint8_t, SECTOR_SIZE>;

// Largest sector whose byte offset still fits a signed 64-bit value.
inline constexpr SectorNo MAX_SECTOR = INT64_MAX / static_cast<SectorNo>(SECTOR_SIZE);
inline constexpr SectorNo MIN_SECTOR = INT64_MIN / static_cast<SectorNo>(SECTOR_SIZE);

// Byte offset of a sector; the caller keeps the sector within MIN_SECTOR..MAX_SECTOR.
constexpr std::int64_t sector_offset(SectorNo sector)
{
    return sector * static_cast<std::int64_t>(SECTOR_SIZE);
}

// The platform's raw device path for a drive, in a buffer that the next call overwrites.
const char *drive_path(DriveNo drive);

// 0 on success, -1 on failure. A transfer that moves fewer than 512 bytes fails.
// read_sector writes "Seek error!\n\r" to standard error when positioning fails.
int read_sector(SectorSpan buffer, SectorNo sector, DriveNo drive);
int read_mbr(SectorSpan buffer, DriveNo drive);

// Writes sector 0, makes the write durable and reads it back from the device to
// compare; any step that fails, or a sector that reads back different, is -1.
int write_mbr(ConstSectorSpan buffer, DriveNo drive);
