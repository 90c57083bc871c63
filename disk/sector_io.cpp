#include "sector_io.h"

#include "raw_device.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace
{

// Without an offset the read starts where a freshly opened device stands: byte 0.
int read_from(SectorSpan buffer, std::optional<std::int64_t> offset, DriveNo drive,
              DeviceAccess access)
{
    DeviceHandle device = open_device(drive_path(drive), access);
    if (device == NO_DEVICE)
        return -1;
    if (offset && seek_device(device, *offset) == -1) {
        std::fputs("Seek error!\n\r", stderr);
        close_device(device);
        return -1;
    }
    int result = read_device(device, buffer);
    close_device(device);
    return result;
}

// Reads sector 0 back from the device itself rather than from a cached copy of
// the write. Devices whose sectors are larger than 512 bytes refuse uncached
// 512-byte reads; for those the read goes through the cache that the flush
// has dropped where the platform allows it.
int verify_mbr(ConstSectorSpan expected, DriveNo drive)
{
    Sector actual{};
    if (read_from(actual, std::nullopt, drive, DeviceAccess::read_uncached) != 0 &&
        read_from(actual, std::nullopt, drive, DeviceAccess::read) != 0)
        return -1;
    return std::equal(expected.begin(), expected.end(), actual.begin()) ? 0 : -1;
}

} // namespace

int read_sector(SectorSpan buffer, SectorNo sector, DriveNo drive)
{
    return read_from(buffer, sector_offset(sector), drive, DeviceAccess::read);
}

int read_mbr(SectorSpan buffer, DriveNo drive)
{
    return read_from(buffer, std::nullopt, drive, DeviceAccess::read);
}

int write_mbr(ConstSectorSpan buffer, DriveNo drive)
{
    DeviceHandle device = open_device(drive_path(drive), DeviceAccess::write);
    if (device == NO_DEVICE)
        return -1;
    int result = write_device(device, buffer);
    if (result == 0)
        result = flush_device(device);
    if (close_device(device) != 0)
        result = -1;
    if (result != 0)
        return -1;
    return verify_mbr(buffer, drive);
}
