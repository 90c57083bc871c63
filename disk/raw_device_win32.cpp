// Win32 raw devices: drive letters as \\.\X: and physical drives as
// \\.\PhysicalDriveN, opened with read and write sharing.
#include "raw_device.h"

#include <cstdio>
#include <cstring>

#include <windows.h>

namespace
{

// The longest path built here, \\.\PhysicalDrive127 for drive 0xFF, takes 20 characters and a
// terminator.
char path_buffer[32];

HANDLE as_handle(DeviceHandle device)
{
    return reinterpret_cast<HANDLE>(device);
}

DeviceHandle open_with(const char *path, DWORD access, DWORD flags)
{
    // Sharing both ways lets the open succeed while other handles have the device open for reading
    // or writing.
    HANDLE handle = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, flags, nullptr);
    return handle == INVALID_HANDLE_VALUE ? NO_DEVICE : reinterpret_cast<DeviceHandle>(handle);
}

} // namespace

const char *drive_path(DriveNo drive)
{
    // Drive 0x81 becomes \\.\PhysicalDrive1 and drive 0x02 becomes \\.\C:, since 0x41 is the
    // letter A.
    if (drive > 0x7F)
        std::snprintf(path_buffer, sizeof path_buffer, R"(\\.\PhysicalDrive%d)", drive - 0x80);
    else
        std::snprintf(path_buffer, sizeof path_buffer, R"(\\.\%c:)",
                      static_cast<char>(0x41 + drive));
    return path_buffer;
}

DeviceHandle open_device(const char *path, DeviceAccess access)
{
    switch (access) {
    case DeviceAccess::read:
        return open_with(path, GENERIC_READ, 0);
    case DeviceAccess::write:
        return open_with(path, GENERIC_WRITE, 0);
    case DeviceAccess::read_uncached:
        return open_with(path, GENERIC_READ, FILE_FLAG_NO_BUFFERING);
    }
    return NO_DEVICE;
}

std::int64_t seek_device(DeviceHandle device, std::int64_t offset)
{
    // The offset goes in as two 32-bit halves: 0x100000200 gives high 1 and low 0x200. The call
    // writes the upper half of the new position back into high.
    LONG high = static_cast<LONG>(offset >> 32);
    LONG low = static_cast<LONG>(offset & 0xFFFFFFFF);
    // 0xFFFFFFFF can also be the low half of a valid position, so the last error decides; clearing
    // it first keeps an older error from counting as a failed seek.
    SetLastError(NO_ERROR);
    DWORD new_low = SetFilePointer(as_handle(device), low, &high, FILE_BEGIN);
    if (new_low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return -1;
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) |
                                     new_low);
}

int read_device(DeviceHandle device, SectorSpan buffer)
{
    // Unbuffered handles need a sector-aligned buffer.
    alignas(4096) Sector block;
    DWORD moved = 0;
    // ReadFile can succeed with fewer bytes than asked, so the count is checked too; the caller's
    // buffer stays untouched unless a whole sector arrived.
    if (!ReadFile(as_handle(device), block.data(), static_cast<DWORD>(block.size()), &moved,
                  nullptr) ||
        moved != block.size())
        return -1;
    std::memcpy(buffer.data(), block.data(), block.size());
    return 0;
}

int write_device(DeviceHandle device, ConstSectorSpan buffer)
{
    DWORD moved = 0;
    if (!WriteFile(as_handle(device), buffer.data(), static_cast<DWORD>(buffer.size()), &moved,
                   nullptr))
        return -1;
    return moved == buffer.size() ? 0 : -1;
}

int flush_device(DeviceHandle device)
{
    // FlushFileBuffers needs a handle with write access, so this works on a device opened with
    // DeviceAccess::write.
    return FlushFileBuffers(as_handle(device)) ? 0 : -1;
}

int close_device(DeviceHandle device)
{
    return CloseHandle(as_handle(device)) ? 0 : -1;
}
