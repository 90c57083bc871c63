// Win32 input files, opened as Win32 handles (wide-character calls, paths of
// any length) so that what the handle reaches decides; errno as Linux would
// set it.
#include "files/input_file.h"

#include "files/win32/device_path.h"
#include "files/win32/error_codes.h"
#include "files/win32/wide_path.h"

#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace
{

// The handle as a stream for binary reading; it is gone whatever the status.
FileStatus as_stream(HANDLE handle, std::FILE *&file)
{
    int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        close_keeping_errno(handle);
        return FileStatus::failed;
    }
    file = _fdopen(fd, "rb");
    if (file == nullptr) {
        int saved_errno = errno;
        _close(fd);
        errno = saved_errno;
        return FileStatus::failed;
    }
    return FileStatus::ok;
}

// The path opened for reading; INVALID_HANDLE_VALUE with errno as Linux
// would set it.
HANDLE open_to_read(const char *path, DWORD flags)
{
    std::wstring name = win32_path(path);
    if (has_overlong_part(name)) {
        errno = ENAMETOOLONG;
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // Windows refuses a directory as it refuses a file without rights.
        errno = error == ERROR_ACCESS_DENIED && is_directory(path) ? EISDIR : errno_of(error);
    }
    return handle;
}

} // namespace

FileStatus open_input_file(const char *path, std::FILE *&file, FileId &id)
{
    file = nullptr;
    // Directories open too, to be told apart from files that cannot be read.
    HANDLE handle = open_to_read(path, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE)
        return FileStatus::failed;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        return FileStatus::not_regular;
    }
    FileStatus status = as_stream(handle, file);
    if (status == FileStatus::ok)
        id = file_id_from(info);
    return status;
}

FileId file_id_of(const char *path)
{
    HANDLE handle = CreateFileW(win32_path(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    FileId id = handle_file_id(handle);
    CloseHandle(handle);
    return id;
}

FileStatus open_file_to_read(const char *path, std::FILE *&file)
{
    file = nullptr;
    // As fopen opens it, but the system's own error code says why it failed.
    HANDLE handle = open_to_read(path, 0);
    if (handle == INVALID_HANDLE_VALUE)
        return FileStatus::failed;
    return as_stream(handle, file);
}

std::optional<std::uint64_t> regular_file_length(std::FILE *file)
{
    auto *handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    LARGE_INTEGER size;
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
        GetFileSizeEx(handle, &size) == 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}
