// Single-sector transfers between a drive and a caller's buffer. Every call
// opens the device, moves one whole logical sector and closes it; a run keeps
// to the one device it found behind a drive number at its first open.
// Nothing here prints: every call says why it failed and the tools report it.
#pragma once

#include "files/file_id.h"
#include "mbr/sector.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class DiskError {
    none,
    no_such_disk,   // no device stands behind the drive number
    open_failed,    // the system refused to open the device (system_error says why)
    not_a_disk,     // the path is neither a disk nor a regular file (a pipe, a character device)
    sector_size,    // the device's logical sector size is not the one the map gives
    seek_failed,    // the sector's byte offset is out of reach
    transfer,       // a read or write failed or moved less than a whole sector
    verify_failed,  // the sector read back differs from what was written
    device_changed, // another device stands behind the drive number than at the first open
    locked,         // another program kept the disk locked
    changed,        // sector 0 is no longer what the caller read before
};

struct DiskResult {
    DiskError error = DiskError::none;
    int system_error = 0;          // the platform's error code, for open_failed
    std::uint32_t sector_size = 0; // for sector_size: what the device has
};

constexpr bool disk_ok(const DiskResult &result)
{
    return result.error == DiskError::none;
}

// What a run learnt of the device behind a drive number at its first open.
struct DriveInfo {
    std::string path;   // the device or image file, as it was opened
    bool image = false; // a regular file
    std::uint32_t sector_size = 0;
    std::uint32_t mapped_size = 0; // the map's sector size, 0 when it gives none
    bool opened = false;
};

// Resolves the drive number (once per run) and tells what is known of it;
// nullptr when no device stands behind it.
const DriveInfo *drive_info(DriveNo drive);

// The first 512 bytes of logical sector `sector` (sector 0 without positioning).
DiskResult read_sector(SectorSpan buffer, SectorNo sector, DriveNo drive);
DiskResult read_mbr(SectorSpan buffer, DriveNo drive);

// The whole logical sector 0, all of the device's sector size.
DiskResult read_logical_sector_zero(std::vector<std::uint8_t> &sector, DriveNo drive);

struct MbrWrite {
    DiskResult result;
    bool in_use = false; // the system keeps its old partition table until it restarts
};

// Under the disk's lock: reads the whole logical sector 0, and when `before`
// is given writes nothing unless the sector still equals it; puts the
// first `count` bytes of the image over the sector, writes the whole sector
// back, makes it durable and reads it back to compare. A changed partition
// table on a disk is then announced to the system.
MbrWrite write_mbr(ConstSectorSpan image, std::size_t count, DriveNo drive,
                   const std::vector<std::uint8_t> *before);

// The files a sector file must never replace: the device map, every image it
// lists, and the image or loop-device backing file of each drive opened so far.
std::vector<FileId> disk_files();

// Vendor, model and size of a disk, or the size of an image, for the message
// that names the drive before a write; empty when nothing can be learnt.
std::string describe_drive(DriveNo drive);
