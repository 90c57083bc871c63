// Windows: a stream and a disk compared as files (volume serial number and
// file index; under Wine a stream on a file tells its index alone), or as
// devices by the disk number the storage stack gives each handle.
#include "device/streams.h"

#include "files/win32/device_path.h"
#include "files/win32/wide_path.h"

#include <windows.h>
#include <winioctl.h>

namespace
{

FileId file_of(HANDLE handle)
{
    FileId id = handle_file_id(handle);
    return id.known ? id : partly_described_file(handle);
}

bool device_number(HANDLE handle, STORAGE_DEVICE_NUMBER &number)
{
    DWORD moved = 0;
    return DeviceIoControl(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                           sizeof number, &moved, nullptr) != 0;
}

StreamReach compare(HANDLE stream, HANDLE disk)
{
    FileId stream_file = file_of(stream);
    FileId disk_file = file_of(disk);
    if (stream_file.known || disk_file.known)
        return may_be_same_file(stream_file, disk_file) ? StreamReach::same_file
                                                        : StreamReach::elsewhere;
    STORAGE_DEVICE_NUMBER stream_number{};
    STORAGE_DEVICE_NUMBER disk_number{};
    if (!device_number(stream, stream_number) || !device_number(disk, disk_number) ||
        stream_number.DeviceType != disk_number.DeviceType ||
        stream_number.DeviceNumber != disk_number.DeviceNumber)
        return StreamReach::elsewhere;
    if (stream_number.PartitionNumber == disk_number.PartitionNumber)
        return StreamReach::same_file;
    // Partition 0 is the whole disk.
    return stream_number.PartitionNumber == 0 || disk_number.PartitionNumber == 0
               ? StreamReach::partition
               : StreamReach::elsewhere;
}

} // namespace

StreamReach stream_reach(StandardStream stream, const char *path)
{
    HANDLE handle =
        GetStdHandle(stream == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr ||
        GetFileType(handle) != FILE_TYPE_DISK)
        return StreamReach::elsewhere;
    // Opened for no access: what the handle is, nothing of its data.
    HANDLE disk = CreateFileW(win32_path(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (disk == INVALID_HANDLE_VALUE)
        return StreamReach::elsewhere;
    StreamReach reach = compare(handle, disk);
    CloseHandle(disk);
    return reach;
}
