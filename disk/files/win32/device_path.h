// Win32 device paths and handles, for the raw-device and the file seams
// alike: all read every spelling of the device namespace the same way, ask
// an opened handle whether it reaches a disk, and tell files by handle.
#pragma once

#include "files/file_id.h"
#include "files/win32/wide_path.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <windows.h>
#include <winioctl.h>

template <typename Char>
bool is_path_separator(Char c)
{
    return c == Char('\\') || c == Char('/');
}

// "\\.\", "\\?\" and "\??\", either slash in each separator's place: the
// prefixes that take a path past the file names of the Win32 namespace.
// For the UTF-8 names and the wide paths alike.
template <typename Char>
bool has_device_prefix(std::basic_string_view<Char> path)
{
    return path.size() >= 4 && is_path_separator(path[0]) &&
           (is_path_separator(path[1]) || path[1] == Char('?')) &&
           (path[2] == Char('.') || path[2] == Char('?')) && is_path_separator(path[3]);
}

inline bool starts_with_nocase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) !=
            std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// A path in the device namespace names a device, except the long-path
// spellings of files: a drive letter, UNC or a volume GUID followed by a
// path (\\?\C:\dir\file.sec is a file, \\?\C: the volume C:).
inline bool names_device(std::string_view path)
{
    if (!has_device_prefix(path))
        return false;
    std::string_view rest = path.substr(4);
    std::size_t end = 0;
    while (end < rest.size() && !is_path_separator(rest[end]))
        ++end;
    if (end == rest.size())
        return true;
    std::string_view first = rest.substr(0, end);
    bool drive = first.size() == 2 && std::isalpha(static_cast<unsigned char>(first[0])) != 0 &&
                 first[1] == ':';
    bool unc = first.size() == 3 && starts_with_nocase(first, "UNC");
    bool volume = starts_with_nocase(first, "Volume{") && first.ends_with('}');
    return !drive && !unc && !volume;
}

// \\.\PhysicalDriveN in any spelling of the prefix and any case.
inline bool names_physical_drive(std::string_view path)
{
    return has_device_prefix(path) && starts_with_nocase(path.substr(4), "PhysicalDrive");
}

// Whether an open handle reaches a disk or a volume. The storage requests
// alone cannot tell: a file system may pass them on for its files too, so
// only a handle that no file system describes as a file or directory counts.
inline bool handle_is_disk(HANDLE handle)
{
    DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info))
        return false;
    DWORD moved = 0;
    STORAGE_DEVICE_NUMBER number{};
    DISK_GEOMETRY_EX geometry{};
    GET_LENGTH_INFORMATION length{};
    return DeviceIoControl(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                           sizeof number, &moved, nullptr) ||
           DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry,
                           sizeof geometry, &moved, nullptr) ||
           DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length,
                           &moved, nullptr);
}

// True when the path names a directory; asked through a handle without
// access rights, which a directory grants where an open for data is denied.
inline bool is_directory(const char *path)
{
    HANDLE handle = CreateFileW(win32_path(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool directory = GetFileInformationByHandle(handle, &info) &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CloseHandle(handle);
    return directory;
}

// Which file the information is of: its volume serial number and file index.
inline FileId file_id_from(const BY_HANDLE_FILE_INFORMATION &info)
{
    return {true, info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Which file a handle reaches.
inline FileId handle_file_id(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return {};
    return file_id_from(info);
}

// Which file a handle reaches where the system describes it only in part:
// under Wine a standard stream that was a Unix descriptor on a file has an
// index but no volume. Unknown for anything else, and for whatever answers
// the disk requests (a disk or a volume is never taken for such a file).
inline FileId partly_described_file(HANDLE handle)
{
    FILE_STANDARD_INFO standard{};
    FILE_ID_INFO id{};
    DWORD moved = 0;
    DISK_GEOMETRY_EX geometry{};
    GET_LENGTH_INFORMATION length{};
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
        standard.Directory || !GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) ||
        DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry,
                        sizeof geometry, &moved, nullptr) ||
        DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length,
                        &moved, nullptr))
        return {};
    std::uint64_t index = 0;
    std::memcpy(&index, id.FileId.Identifier, sizeof index);
    return {true, id.VolumeSerialNumber, index, id.VolumeSerialNumber != 0};
}

inline void close_keeping_errno(HANDLE handle)
{
    int saved_errno = errno;
    CloseHandle(handle);
    errno = saved_errno;
}
