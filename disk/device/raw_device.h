// The raw-device seam: what the sector transfers need of the platform. One
// implementation per platform (posix/raw_device.cpp, win32/raw_device.cpp).
// Calls that fail give the platform's error code (errno, GetLastError).
#pragma once

#include "files/file_id.h"
#include "mbr/linux_view.h"
#include "mbr/sector.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Opaque device handle; NO_DEVICE when an open failed.
using DeviceHandle = std::intptr_t;
inline constexpr DeviceHandle NO_DEVICE = -1;

enum class DeviceAccess {
    read,
    write,
    // Reading that bypasses the operating system's cache where the platform allows it.
    read_uncached,
};

// The device behind a drive number when no device map is in use; empty when
// no device stands behind it.
std::string drive_path(DriveNo drive);

// Where the machine's devices and installed files are looked for: the root
// directory, but the working directory in the test-device build ("" or ".").
const char *device_root();

// The error of an open_device that reached neither a disk nor a regular
// file (a pipe, a character device): no platform error code has this value.
inline constexpr int NOT_A_DISK = -1;

// Opens an existing disk (a block device; on Windows a disk or volume) or
// regular file; never creates anything, and never waits on what it opens.
// NO_DEVICE when it fails, with the platform's error code in `error`, or
// NOT_A_DISK for anything else that opened.
DeviceHandle open_device(const char *path, DeviceAccess access, int &error);

// Which device an open handle reaches, to tell a later open whether it finds the same one.
struct DeviceId {
    bool known = false;
    std::uint64_t parts[3] = {};
};

struct DeviceFacts {
    bool regular_file = false;
    std::uint32_t sector_size = 0; // the device's logical sector size; 0 when it cannot be learnt
    DeviceId id;
    FileId file;             // an image: the file itself
    FileId backing;          // a loop device: the file behind it
    std::uint64_t bytes = 0; // the device's size, or the image's length
    bool bytes_known = false;
};

DeviceFacts device_facts(DeviceHandle device, const char *path);

// Positions the device at a byte offset from its start. The new position, or -1.
std::int64_t seek_device(DeviceHandle device, std::int64_t offset);

// What a transfer moved: the whole buffer, or less with the platform's
// error code (0 when the system gave none, as at the end of a file).
struct Transfer {
    std::size_t moved = 0;
    int error = 0;
};

// Each moves buffer.size() bytes (at most MAX_TRANSFER_SIZE) in one call.
Transfer read_device(DeviceHandle device, std::span<std::uint8_t> buffer);
Transfer write_device(DeviceHandle device, std::span<const std::uint8_t> buffer);

// Makes completed writes durable: 0, or the platform's error code.
int flush_device(DeviceHandle device);

// 0, or the platform's error code; the handle is gone either way.
int close_device(DeviceHandle device);

// Takes the disk's exclusive lock (the one that disk tools and device
// managers honour), waiting up to `seconds`: 0, or the platform's error code
// (EWOULDBLOCK when another holder kept it). Released by close.
int lock_device(DeviceHandle device, int seconds);

enum class Reread {
    done,
    in_use,      // partitions of the disk are in use: the system keeps the old table
    unsupported, // the device has no partitions of its own (a plain loop device, an image)
    failed,      // the system refused (the error says why)
};

// Asks the system to take the disk's new partition table.
Reread reread_partitions(DeviceHandle device, const char *path, int &error);

// The system's view of a disk's partitions (Linux: the partitions under
// /sys/block/DISK; Windows: the drive layout), and whether the system reads
// the disk's partition table itself (Linux: a disk, or a loop device with
// partition scanning). known is false where the system does not tell.
struct SystemView {
    bool known = false;
    bool parses = false;
    // Windows matches partitions by place alone: its numbers are its own.
    bool numbered_as_linux = true;
    std::vector<SystemPartition> partitions; // in 512-byte units
};
SystemView system_view(DeviceHandle device);

// A partition of the new table, in bytes from the disk's start.
struct PartitionRange {
    int number; // 1..4 primary, 5 on logical
    std::uint64_t start;
    std::uint64_t length;
};

// Adds one partition to the system's view of the disk: 0, or the platform's error code.
int add_partition(DeviceHandle device, const PartitionRange &range);

// Whether the disk the handle reaches has a partition in use: on Linux it
// cannot be opened exclusively (O_EXCL fails with EBUSY), or for an image
// file a loop device over it cannot; on Windows a volume on it cannot be
// locked. False for anything else.
bool disk_in_use(DeviceHandle device, const char *path);

// A device through which the system sees bytes of the disk or image the
// handle reaches, found by its range: on Linux each partition of the disk
// whose start and size hold them, or the disk itself where none does; for
// an image file each loop device over that file (same device and inode)
// whose offset and size hold them, its partitions likewise. On Windows each
// volume whose extents on the disk hold them.
struct SectorUser {
    std::string path;
    // Of a probe that holds nothing (Linux: an exclusive open, closed at
    // once; Windows: a lock, released at once): 0 when it is free, a busy
    // error (is_busy_error) when it is in use, else why it cannot be probed.
    int error = 0;
};
std::vector<SectorUser> sector_users(DeviceHandle disk, const char *path, std::uint64_t first,
                                     std::uint64_t length);

// The sector users of bytes [first, first + length) held against every
// other user while they are written: Linux opens each exclusively (a
// partition whose node is missing: its disk), Windows locks and then
// dismounts each volume. Released by release_partition.
struct PartitionHold {
    std::vector<std::intptr_t> handles;
    int error = 0;      // why one cannot be held: a busy error or the system's lock error
    std::string device; // the one that cannot be held
};
PartitionHold hold_partition(DeviceHandle disk, const char *path, std::uint64_t first,
                             std::uint64_t length);
void release_partition(PartitionHold &hold);

// Vendor and model where the system tells them.
struct DeviceDescription {
    std::string vendor;
    std::string model;
};
DeviceDescription describe_device(DeviceHandle device, const char *path);

// The system's text for an error code, worded as Linux words it, and whether
// it means missing rights.
std::string system_error_text(int error);
bool is_permission_error(int error);
// Whether it means the device is in use (EBUSY).
bool is_busy_error(int error);

// One line, beginning with "* ", on the rights raw disk access needs here;
// nullptr when the run has them all (root, an elevated Windows process).
const char *permission_hint();
