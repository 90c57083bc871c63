// The platform seam: open a raw device, position it, move 512 bytes, close.
// One implementation per platform (raw_device_posix.cpp, raw_device_win32.cpp);
// nothing else in the project knows which platform it runs on.
#pragma once

#include "sector_io.h"

#include <cstdint>

// Opaque device handle; NO_DEVICE when an open failed.
using DeviceHandle = std::intptr_t;
inline constexpr DeviceHandle NO_DEVICE = -1;

enum class DeviceAccess {
    read,
    write,
    // Reading that bypasses the operating system's cache where the platform allows it.
    read_uncached,
};

// Opens an existing device; never creates anything.
DeviceHandle open_device(const char *path, DeviceAccess access);

// Positions the device at a byte offset from its start. The new position, or -1.
std::int64_t seek_device(DeviceHandle device, std::int64_t offset);

// Each moves exactly 512 bytes or fails: 0 / -1.
int read_device(DeviceHandle device, SectorSpan buffer);
int write_device(DeviceHandle device, ConstSectorSpan buffer);

// Makes completed writes durable: 0 / -1.
int flush_device(DeviceHandle device);

// 0 / -1; the handle is gone either way.
int close_device(DeviceHandle device);
