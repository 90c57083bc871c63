// Win32 raw devices: drive letters as \\.\X: and physical drives as
// \\.\PhysicalDriveN, opened with read and write sharing. A path is a device
// when it is spelled as one or when its handle reaches a disk or volume.
#include "device/raw_device.h"

#include "device/win32/device_calls.h"

#include "files/error_text.h"
#include "files/win32/device_path.h"
#include "files/win32/error_codes.h"
#include "files/win32/wide_path.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

HANDLE as_handle(DeviceHandle device)
{
    return reinterpret_cast<HANDLE>(device);
}

// Under Wine a device path may be a link to an image file: the spelling
// keeps it a device.
bool is_device(HANDLE handle, const char *path)
{
    return names_device(path) || handle_is_disk(handle);
}

// The whole disk, not one of its volumes: the disk's partition 0.
bool is_whole_disk(HANDLE handle, const char *path)
{
    if (names_physical_drive(path))
        return true;
    STORAGE_DEVICE_NUMBER number{};
    DWORD moved = 0;
    return handle_is_disk(handle) &&
           device_calls().device_io_control(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0,
                                            &number, sizeof number, &moved, nullptr) &&
           number.DeviceType == FILE_DEVICE_DISK && number.PartitionNumber == 0;
}

// A character device, a pipe or a directory: nothing a sector is read from.
bool is_not_a_disk(HANDLE handle)
{
    DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE)
        return true;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info))
        return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return type != FILE_TYPE_DISK && !handle_is_disk(handle);
}

// Unbuffered handles need a buffer aligned to the logical sector.
alignas(4096) std::uint8_t transfer_buffer[MAX_TRANSFER_SIZE];

std::string trimmed(const std::string &text)
{
    std::size_t first = text.find_first_not_of(' ');
    std::size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

} // namespace

const char *device_root()
{
    return "";
}

std::string drive_path(DriveNo drive)
{
    char path[32];
    if (drive > 0x7F)
        std::snprintf(path, sizeof path, R"(\\.\PhysicalDrive%d)", drive - 0x80);
    else if (drive < 26)
        std::snprintf(path, sizeof path, R"(\\.\%c:)", static_cast<char>('A' + drive));
    else
        return {}; // past Z: no drive letter
    return path;
}

DeviceHandle open_device(const char *path, DeviceAccess access, int &error)
{
    DWORD rights = access == DeviceAccess::write ? GENERIC_WRITE : GENERIC_READ;
    DWORD flags = access == DeviceAccess::read_uncached ? FILE_FLAG_NO_BUFFERING : 0;
    HANDLE handle = device_calls().create_file(win32_path(path).c_str(), rights,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = static_cast<int>(GetLastError());
        // A directory opens only for its own calls: it is no disk, whatever the rights.
        if (error == ERROR_ACCESS_DENIED && is_directory(path))
            error = NOT_A_DISK;
        return NO_DEVICE;
    }
    if (is_not_a_disk(handle)) {
        device_calls().close_handle(handle);
        error = NOT_A_DISK;
        return NO_DEVICE;
    }
    error = 0;
    return reinterpret_cast<DeviceHandle>(handle);
}

DeviceFacts device_facts(DeviceHandle device, const char *path)
{
    DeviceFacts facts;
    HANDLE handle = as_handle(device);
    DWORD moved = 0;
    // A file, also one that a device path leads to under Wine, is a file of this run's disks.
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info))
        facts.file = file_id_from(info);
    if (!is_device(handle, path)) {
        facts.regular_file = true;
        facts.id.known = facts.file.known;
        facts.id.parts[0] = facts.file.volume;
        facts.id.parts[1] = facts.file.index;
        LARGE_INTEGER size;
        if (GetFileSizeEx(handle, &size)) {
            facts.bytes = static_cast<std::uint64_t>(size.QuadPart);
            facts.bytes_known = true;
        }
        return facts;
    }
    GET_LENGTH_INFORMATION length{};
    if (device_calls().device_io_control(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length,
                                         sizeof length, &moved, nullptr)) {
        facts.bytes = static_cast<std::uint64_t>(length.Length.QuadPart);
        facts.bytes_known = true;
    }
    DISK_GEOMETRY_EX geometry{};
    if (device_calls().device_io_control(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0,
                                         &geometry, sizeof geometry, &moved, nullptr))
        facts.sector_size = geometry.Geometry.BytesPerSector;
    STORAGE_DEVICE_NUMBER number{};
    if (device_calls().device_io_control(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0,
                                         &number, sizeof number, &moved, nullptr)) {
        facts.id.known = true;
        facts.id.parts[0] = number.DeviceType;
        facts.id.parts[1] = number.DeviceNumber;
        facts.id.parts[2] = number.PartitionNumber;
    }
    return facts;
}

std::int64_t seek_device(DeviceHandle device, std::int64_t offset)
{
    LONG high = static_cast<LONG>(offset >> 32);
    LONG low = static_cast<LONG>(offset & 0xFFFFFFFF);
    SetLastError(NO_ERROR);
    DWORD new_low = SetFilePointer(as_handle(device), low, &high, FILE_BEGIN);
    if (new_low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return -1;
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) |
                                     new_low);
}

Transfer read_device(DeviceHandle device, std::span<std::uint8_t> buffer)
{
    if (buffer.size() > sizeof transfer_buffer)
        return {0, ERROR_INVALID_PARAMETER};
    DWORD moved = 0;
    if (!ReadFile(as_handle(device), transfer_buffer, static_cast<DWORD>(buffer.size()), &moved,
                  nullptr))
        return {0, static_cast<int>(GetLastError())};
    std::memcpy(buffer.data(), transfer_buffer, moved);
    return {moved, 0};
}

Transfer write_device(DeviceHandle device, std::span<const std::uint8_t> buffer)
{
    if (buffer.size() > sizeof transfer_buffer)
        return {0, ERROR_INVALID_PARAMETER};
    std::memcpy(transfer_buffer, buffer.data(), buffer.size());
    DWORD moved = 0;
    if (!WriteFile(as_handle(device), transfer_buffer, static_cast<DWORD>(buffer.size()), &moved,
                   nullptr))
        return {0, static_cast<int>(GetLastError())};
    return {moved, 0};
}

int flush_device(DeviceHandle device)
{
    return FlushFileBuffers(as_handle(device)) ? 0 : static_cast<int>(GetLastError());
}

int close_device(DeviceHandle device)
{
    return device_calls().close_handle(as_handle(device)) ? 0 : static_cast<int>(GetLastError());
}

int lock_device(DeviceHandle /*device*/, int /*seconds*/)
{
    // Windows has no advisory lock on a whole disk that other tools honour.
    return 0;
}

Reread reread_partitions(DeviceHandle device, const char *path, int &error)
{
    error = 0;
    if (!is_whole_disk(as_handle(device), path))
        return Reread::unsupported;
    DWORD moved = 0;
    if (device_calls().device_io_control(as_handle(device), IOCTL_DISK_UPDATE_PROPERTIES, nullptr,
                                         0, nullptr, 0, &moved, nullptr))
        return Reread::done;
    error = static_cast<int>(GetLastError());
    // A device that has no partitions to update, as a disk image under Wine.
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED)
        return Reread::unsupported;
    return Reread::failed;
}

SystemView system_view(DeviceHandle device)
{
    // Windows reads every partition table itself; its layout names the
    // partitions it made, extended containers (number 0) aside.
    SystemView view;
    std::vector<std::uint8_t> layout(sizeof(DRIVE_LAYOUT_INFORMATION_EX) +
                                     255 * sizeof(PARTITION_INFORMATION_EX));
    DWORD moved = 0;
    if (!device_calls().device_io_control(as_handle(device), IOCTL_DISK_GET_DRIVE_LAYOUT_EX,
                                          nullptr, 0, layout.data(),
                                          static_cast<DWORD>(layout.size()), &moved, nullptr))
        return view;
    view.known = true;
    view.parses = true;
    view.numbered_as_linux = false;
    const auto *info = reinterpret_cast<const DRIVE_LAYOUT_INFORMATION_EX *>(layout.data());
    for (DWORD i = 0; i < info->PartitionCount && i < 256; ++i) {
        const PARTITION_INFORMATION_EX &p = info->PartitionEntry[i];
        if (p.PartitionNumber == 0 || p.PartitionLength.QuadPart <= 0)
            continue;
        view.partitions.push_back({static_cast<int>(p.PartitionNumber),
                                   static_cast<std::uint64_t>(p.StartingOffset.QuadPart) / 512,
                                   static_cast<std::uint64_t>(p.PartitionLength.QuadPart) / 512});
    }
    return view;
}

int add_partition(DeviceHandle /*device*/, const PartitionRange & /*range*/)
{
    return ERROR_NOT_SUPPORTED;
}

namespace
{

// Where on a disk a volume lies: its byte range.
struct VolumeExtent {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

struct Volume {
    std::wstring name; // \\?\Volume{GUID}, without the trailing backslash
    std::vector<VolumeExtent> extents;
};

// The volumes of the machine that lie on the whole disk the handle reaches,
// with their extents on it; none for anything else. Their extents are asked
// for through handles without access rights, which every volume grants.
std::vector<Volume> volumes_on(DeviceHandle device, const char *path)
{
    std::vector<Volume> found;
    HANDLE handle = as_handle(device);
    STORAGE_DEVICE_NUMBER disk{};
    DWORD moved = 0;
    if (!is_whole_disk(handle, path) ||
        !device_calls().device_io_control(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0,
                                          &disk, sizeof disk, &moved, nullptr))
        return found;
    wchar_t name[MAX_PATH] = {};
    HANDLE volumes = device_calls().find_first_volume(name, MAX_PATH);
    if (volumes == INVALID_HANDLE_VALUE)
        return found;
    do {
        Volume volume{name, {}};
        if (!volume.name.empty() && volume.name.back() == L'\\')
            volume.name.pop_back();
        HANDLE v =
            device_calls().create_file(volume.name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
        if (v == INVALID_HANDLE_VALUE)
            continue;
        alignas(8) char extents[sizeof(VOLUME_DISK_EXTENTS) + 15 * sizeof(DISK_EXTENT)] = {};
        const auto *on = reinterpret_cast<const VOLUME_DISK_EXTENTS *>(extents);
        if (device_calls().device_io_control(v, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0,
                                             extents, sizeof extents, &moved, nullptr))
            for (DWORD i = 0; i < on->NumberOfDiskExtents && i < 16; ++i)
                if (on->Extents[i].DiskNumber == disk.DeviceNumber)
                    volume.extents.push_back(
                        {static_cast<std::uint64_t>(on->Extents[i].StartingOffset.QuadPart),
                         static_cast<std::uint64_t>(on->Extents[i].ExtentLength.QuadPart)});
        device_calls().close_handle(v);
        if (!volume.extents.empty())
            found.push_back(std::move(volume));
    } while (device_calls().find_next_volume(volumes, name, MAX_PATH));
    device_calls().find_volume_close(volumes);
    return found;
}

// The volumes whose extents hold bytes [first, first + length) of the disk.
std::vector<Volume> volumes_at(DeviceHandle device, const char *path, std::uint64_t first,
                               std::uint64_t length)
{
    std::vector<Volume> found = volumes_on(device, path);
    std::erase_if(found, [first, length](const Volume &volume) {
        return std::ranges::none_of(volume.extents, [first, length](const VolumeExtent &e) {
            return first < e.start + e.length && e.start < first + length;
        });
    });
    return found;
}

// A volume opened for its locks: the handle, or INVALID_HANDLE_VALUE with
// the system's error in `error`.
HANDLE open_volume(const Volume &volume, int &error)
{
    HANDLE v = device_calls().create_file(volume.name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
    error = v == INVALID_HANDLE_VALUE ? static_cast<int>(GetLastError()) : 0;
    return v;
}

// FSCTL_LOCK_VOLUME, or FSCTL_UNLOCK_VOLUME or FSCTL_DISMOUNT_VOLUME: 0, or
// the system's error. The file systems refuse the lock of a volume with
// open files as access denied, to a handle that has every right: that is
// a volume in use.
int volume_request(HANDLE v, DWORD code)
{
    DWORD moved = 0;
    if (device_calls().device_io_control(v, code, nullptr, 0, nullptr, 0, &moved, nullptr))
        return 0;
    DWORD error = GetLastError();
    if (code == FSCTL_LOCK_VOLUME && error == ERROR_ACCESS_DENIED)
        error = ERROR_BUSY;
    return static_cast<int>(error);
}

// A lock taken and released at once: 0 when nobody holds the volume, else
// the error of the open or of the lock.
int probe_volume(const Volume &volume, bool &opened)
{
    int error = 0;
    HANDLE v = open_volume(volume, error);
    opened = v != INVALID_HANDLE_VALUE;
    if (!opened)
        return error;
    error = volume_request(v, FSCTL_LOCK_VOLUME);
    if (error == 0)
        volume_request(v, FSCTL_UNLOCK_VOLUME);
    device_calls().close_handle(v);
    return error;
}

} // namespace

bool disk_in_use(DeviceHandle device, const char *path)
{
    // A volume of the disk that cannot be locked is in use; one that cannot
    // be opened tells nothing.
    return std::ranges::any_of(volumes_on(device, path), [](const Volume &volume) {
        bool opened = false;
        int error = probe_volume(volume, opened);
        return opened && error != 0;
    });
}

std::vector<SectorUser> sector_users(DeviceHandle disk, const char *path, std::uint64_t first,
                                     std::uint64_t length)
{
    std::vector<SectorUser> users;
    for (const Volume &volume : volumes_at(disk, path, first, length)) {
        bool opened = false;
        users.push_back({narrowed(volume.name), probe_volume(volume, opened)});
    }
    return users;
}

PartitionHold hold_partition(DeviceHandle disk, const char *path, std::uint64_t first,
                             std::uint64_t length)
{
    // Windows refuses raw writes into a mounted volume: each volume that lies
    // on the sector (with or without a drive letter) is locked, and only then
    // dismounted, until the write is read back.
    PartitionHold hold;
    for (const Volume &volume : volumes_at(disk, path, first, length)) {
        int error = 0;
        HANDLE v = open_volume(volume, error);
        if (v != INVALID_HANDLE_VALUE) {
            error = volume_request(v, FSCTL_LOCK_VOLUME);
            if (error == 0)
                error = volume_request(v, FSCTL_DISMOUNT_VOLUME);
            if (error != 0)
                device_calls().close_handle(v); // which ends a lock taken
        }
        if (error != 0) {
            release_partition(hold);
            hold.error = error;
            hold.device = narrowed(volume.name);
            return hold;
        }
        hold.handles.push_back(reinterpret_cast<std::intptr_t>(v));
    }
    return hold;
}

void release_partition(PartitionHold &hold)
{
    for (std::intptr_t handle : hold.handles) {
        auto *v = reinterpret_cast<HANDLE>(handle);
        volume_request(v, FSCTL_UNLOCK_VOLUME);
        device_calls().close_handle(v);
    }
    hold = {};
}

DeviceDescription describe_device(DeviceHandle device, const char *path)
{
    DeviceDescription description;
    HANDLE handle = as_handle(device);
    if (!is_device(handle, path))
        return description;
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    alignas(8) char reply[1024] = {};
    DWORD moved = 0;
    if (device_calls().device_io_control(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                         reply, sizeof reply - 1, &moved, nullptr) &&
        moved >= sizeof(STORAGE_DEVICE_DESCRIPTOR)) {
        const auto *descriptor = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR *>(reply);
        auto text = [&](DWORD offset) {
            return offset != 0 && offset < moved ? trimmed(reply + offset) : std::string();
        };
        description.vendor = text(descriptor->VendorIdOffset);
        description.model = text(descriptor->ProductIdOffset);
    }
    return description;
}

std::string system_error_text(int error)
{
    return error_text(errno_of(static_cast<DWORD>(error)));
}

bool is_permission_error(int error)
{
    return error == ERROR_ACCESS_DENIED;
}

bool is_busy_error(int error)
{
    return error == ERROR_BUSY || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

const char *permission_hint()
{
    HANDLE token = nullptr;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    bool elevated =
        OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
        GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
        elevation.TokenIsElevated != 0;
    if (token != nullptr)
        CloseHandle(token);
    if (elevated)
        return nullptr;
    return "* Raw disk access needs an Administrator console (Run as administrator).\n";
}
