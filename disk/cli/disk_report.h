// What the tools say of a drive on standard error: a sector size other than
// 512 bytes, which device a write goes to, why a device call failed and what
// the system's view of a written partition table lacks.
#pragma once

#include "device/sector_io.h"

#include <cstdint>
#include <string>

// After every device call: announces, once a run, a logical sector size
// other than 512 bytes, and for a failed call the reason line that comes
// before the tool's own "Cannot ..." line. True when the call succeeded.
bool report_disk(std::uint32_t drive_number, const DiskResult &result);

// A partition_in_use result for a write into partition `number`: "Partition
// N of drive NN is in use (mounted or held); its boot sector is not written
// while it is.", after the reason when a hold failed for another reason than
// the device's being busy. From the probe before the question (`device`
// names the device probed), a device that cannot be probed gets "Partition N
// of drive NN is not written: cannot tell whether DEVICE is in use (ERROR)."
// instead.
void report_partition_in_use(std::uint32_t drive_number, int number, const DiskResult &result,
                             const char *device = nullptr);

// "* Drive 80 is /dev/sda (vendor model, 465.8 GiB, 500107862016 bytes)."
// before a write; nothing when the drive has not been opened.
void print_drive_identity(std::uint32_t drive_number);

// A size in binary units with one decimal and in bytes ("64.0 MiB, 67108864
// bytes"); below 1 KiB in bytes only ("512 bytes").
std::string size_text(std::uint64_t bytes);

// The binary units alone ("64.0 MiB"); below 1 KiB in bytes ("512 bytes").
std::string binary_size_text(std::uint64_t bytes);

// After the result line of a write: the warnings on what the system's view
// of the new partition table lacks, if anything.
void report_table_view(std::uint32_t drive_number, const SectorWrite &write);

// Reads the device map that KELMO_DEVICE_MAP names, if any: empty, or for a
// map that cannot be taken the line that says why ("MAP:LINE: what"),
// printed by the caller.
std::string take_device_map();
