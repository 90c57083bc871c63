// Transfers between a drive and a caller's buffer. Every call opens the
// device, moves whole logical sectors (one, or for a walk over partition
// tables any number through that one open) and closes it; a run keeps to the
// one device it found behind a drive number at its first open.
// Nothing here prints: every call says why it failed and the tools report it.
#pragma once

#include "files/file_id.h"
#include "mbr/sector.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

enum class DiskError {
    none,
    no_such_disk,     // no device stands behind the drive number
    open_failed,      // the system refused to open the device (system_error says why)
    not_a_disk,       // the path is neither a disk nor a regular file (a pipe, a character device)
    sector_size,      // the device's logical sector size is not the one the map gives
    seek_failed,      // the sector's byte offset is negative or out of reach
    past_end,         // the sector lies at or past the disk's end (sector, sector_count)
    read_failed,      // a read failed or moved less than a whole sector (sector, system_error)
    write_failed,     // a write failed or moved less than a whole sector (sector, system_error)
    flush_failed,     // the written sector could not be made durable (system_error)
    verify_failed,    // the sector read back differs from what was written
    device_changed,   // another device stands behind the drive number than at the first open
    locked,           // another program kept the disk locked (waited)
    changed,          // the sector is no longer what the caller read before
    partition_in_use, // the partition written cannot be held against other users (system_error)
};

struct DiskResult {
    DiskError error = DiskError::none;
    int system_error = 0;           // the platform's error code; 0 when the system gave none
    std::uint32_t sector_size = 0;  // for sector_size: what the device has
    std::uint64_t sector = 0;       // the sector a transfer or past_end is about
    std::uint64_t sector_count = 0; // for past_end: the disk's size in sectors
    // A transfer that stopped short without an error code: bytes moved of those asked for.
    std::uint32_t moved = 0;
    std::uint32_t wanted = 0;
    int waited = 0; // for locked: the seconds waited for the lock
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
    // Whole logical sectors of the device, or of the image's length; a read
    // at or past the end is refused before it is tried.
    std::uint64_t sector_count = 0;
    bool size_known = false;
};

// Resolves the drive number (once per run) and tells what is known of it;
// nullptr when no device stands behind it.
const DriveInfo *drive_info(DriveNo drive);

// The first 512 bytes of logical sector `sector`; a negative one is a seek
// failure, one at or past the end of a disk of known size is past_end.
DiskResult read_sector(SectorSpan buffer, SectorNo sector, DriveNo drive);
DiskResult read_sector_at(SectorSpan buffer, std::uint64_t sector, DriveNo drive);
// Sector 0, read without positioning.
DiskResult read_mbr(SectorSpan buffer, DriveNo drive);

// The whole logical sector 0, all of the device's sector size.
DiskResult read_logical_sector_zero(std::vector<std::uint8_t> &sector, DriveNo drive);

// A partition of the new table that the run did not add to the system's view.
struct PartitionLeftOut {
    enum class Why { past_end, overlaps, refused };
    int number = 0;
    Why why = Why::refused;
    int overlapped = 0; // for overlaps: the earlier partition it overlaps
    int error = 0;      // for refused: the platform's error code
};

// One sector written by kelmo: which sector, and which of its 512 leading
// bytes come from the image and which stay as the drive holds them.
struct SectorWriteRequest {
    std::uint64_t sector = 0;
    ConstSectorSpan image;
    // The image's leading bytes that go to the disk; the rest of the logical
    // sector stays as the drive holds it.
    std::size_t count = SAVED_SECTOR_SIZE;
    // Boot code of sector 0: where the drive's disk signature (bytes 440 to
    // 443, read under the lock) is not zero, only the first 440 bytes go, and
    // bytes 440 to 445 stay.
    bool keep_disk_signature = false;
    // Bytes [keep_from, keep_to) stay as the drive holds them (a BPB).
    std::size_t keep_from = 0;
    std::size_t keep_to = 0;
    // When set, nothing is written unless the whole logical sector, read
    // under the lock, still equals it.
    const std::vector<std::uint8_t> *before = nullptr;
    // A sector of partition `partition` (1 on, 0: none): every device through
    // which the system sees the sector (raw_device.h, sector_users) is held
    // against other users from the read under the lock through the
    // read-back, and nothing is written while one is in use.
    int partition = 0;
    // Whole logical sectors from `sector` on (one, or more), written as one
    // run under one lock, one hold and one flush, and read back whole: a GPT
    // half's array, a file system's boot region on larger sectors, a set's
    // record. `image` is then their first 512 bytes, which count,
    // keep_disk_signature and the kept range apply to, and `before` holds
    // the whole run; empty: the logical sector past its first 512 bytes
    // stays as the drive holds it.
    std::span<const std::uint8_t> run{};
    // A new partition table of sector 0 is announced to the system after its
    // write; false where the caller announces it once after its last write
    // (announce_written_table).
    bool announce = true;
};

// A partition where the system's view of the disk differs from the new table.
struct ViewDifference {
    enum class Kind { missing, left_over, elsewhere };
    Kind kind = Kind::missing;
    int number = 0;
    // For elsewhere: the system's place and the table's, in the drive's sectors.
    std::uint64_t start = 0;
    std::uint64_t sectors = 0;
    std::uint64_t table_start = 0;
    std::uint64_t table_sectors = 0;
};

struct SectorWrite {
    DiskResult result;
    std::size_t written = 0; // the image's leading bytes (a run's bytes) that went to the disk
    std::vector<std::uint8_t> now; // the whole sector (or run) as read back, after a write
    bool in_use = false;           // the system keeps its old partition table until it restarts
    bool not_reread = false;       // the system could not re-read the table (reread_error says why)
    int reread_error = 0;
    std::vector<PartitionLeftOut> left_out;
    std::vector<ViewDifference> view_differences;
};

// Under the disk's lock: reads the whole logical sector, writes nothing when
// it no longer equals `before`, puts the image's bytes over it, writes the
// whole sector back, makes it durable and reads it back to compare. A new
// partition table in sector 0 of a disk (or a sector that announces the
// table, with the disk's sector 0 as it then is) is then announced to the system;
// where the system made no partition of it, the run adds those of a table
// with 55 AA that lie inside the disk and overlap no earlier one, logical
// partitions too. Where the system shows partitions of the disk (before the
// write, or because it reads the table itself), its view afterwards is held
// against the table.
SectorWrite write_sector(const SectorWriteRequest &request, DriveNo drive);

// For writes that announce no table themselves (SectorWriteRequest::announce
// false): whether the system shows partitions of the disk, asked before the
// first of them; false for an image.
bool shows_partitions(DriveNo drive);

// After the last of those writes, under the disk's lock: the table that
// sector 0 now holds (the GUID partition table it guards, the logical
// partitions) announced to the system, and its view held against it, as
// write_sector does after a new table. Nothing for an image.
SectorWrite announce_written_table(DriveNo drive, bool showed_partitions);

// Reads whole logical sectors from `first` on into out, whose size is a
// multiple of the sector size; false when they cannot be read.
using SectorRunReader = std::function<bool(std::uint64_t first, std::span<std::uint8_t> out)>;

// What a walk over a drive's sectors knows of it.
struct DriveView {
    std::uint32_t sector_size = 0;
    std::optional<std::uint64_t> sectors; // the device size or image length, in sectors
};

// Opens the drive once and lets `walk` read any sectors through that one
// handle: runs of consecutive sectors in as few transfers as their size
// allows, or a chain of scattered ones. The result is the open's; a read
// that fails only answers false to the walk.
DiskResult
read_through_one_open(DriveNo drive,
                      const std::function<void(const DriveView &, const SectorRunReader &)> &walk);

// The same under the disk's lock, the one its writes take (none for an
// image; Windows has none to take): what is read is what no kelmo write
// changes meanwhile. locked when another program kept the lock.
DiskResult
read_under_lock(DriveNo drive,
                const std::function<void(const DriveView &, const SectorRunReader &)> &walk);

// The drive's size in logical sectors, where the device or the image tells it.
std::optional<std::uint64_t> drive_sector_count(DriveNo drive);

// Whether a partition of the disk is in use, so that the system would keep
// its old partition table (Linux: the disk, or a loop device over the
// image, cannot be opened exclusively; Windows: a volume of the disk cannot
// be locked).
DiskResult drive_in_use(DriveNo drive, bool &in_use);

// Whether a device through which the system sees logical sector `sector`
// (raw_device.h, sector_users) is in use, probed without holding it:
// partition_in_use with a busy error, or with the reason one cannot be
// probed, and its path in `device`; none when every one is free.
DiskResult sector_in_use(DriveNo drive, std::uint64_t sector, std::string &device);
// The same for `count` logical sectors from `first` on, probed as one range.
DiskResult sectors_in_use(DriveNo drive, std::uint64_t first, std::uint64_t count,
                          std::string &device);

// The files a sector file must never replace: the device map, every image it
// lists, and the image or loop-device backing file of each drive opened so far.
std::vector<FileId> disk_files();

// What the message that names the drive before a write tells of it.
struct DriveDescription {
    bool image = false;
    std::string vendor;
    std::string model;
    std::uint64_t bytes = 0;
    bool bytes_known = false;
};

// Vendor, model and size of a disk, or the size of an image; nothing known
// when the drive cannot be opened.
DriveDescription describe_drive(DriveNo drive);
