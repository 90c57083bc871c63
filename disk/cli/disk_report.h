// What the tools say of a drive on standard error: a sector size other than
// 512 bytes, which device a write goes to, and why a transfer failed.
#pragma once

#include "device/sector_io.h"

#include <cstdint>

// After every device call: announces, once a run, a logical sector size
// other than 512 bytes, and for a failed call the reason lines that come
// before the tool's own "Cannot ..." line. True when the call succeeded.
bool report_disk(std::uint32_t drive_value, const DiskResult &result);

// "* Drive 80 is /dev/sda (vendor model, 500.1 GB)." before a write; nothing
// when the drive has not been opened.
void print_drive_identity(std::uint32_t drive_value);

// Reads the device map that KELMO_DEVICE_MAP names, if any: 0, or the
// reported EXIT_DISK_FAILED for a map that cannot be taken.
int use_device_map();
