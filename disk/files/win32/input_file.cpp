// Win32 input files, opened as Win32 handles so that what the handle reaches
// decides; errno as Linux would set it.
#include "files/input_file.h"

#include "files/win32/device_path.h"
#include "files/win32/error_codes.h"

#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

FileStatus open_input_file(const char *path, std::FILE *&file, FileId &id)
{
    file = nullptr;
    // Directories open too, to be told apart from files that cannot be read.
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return FileStatus::failed;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        return FileStatus::not_regular;
    }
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
    id = file_id_from(info);
    return FileStatus::ok;
}

FileId file_id_of(const char *path)
{
    HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    FileId id = handle_file_id(handle);
    CloseHandle(handle);
    return id;
}

FileStatus open_file_to_read(const char *path, std::FILE *&file)
{
    file = std::fopen(path, "rb");
    if (file != nullptr)
        return FileStatus::ok;
    // Windows refuses a directory as it refuses a file without rights.
    if (errno == EACCES && is_directory(path))
        errno = EISDIR;
    return FileStatus::failed;
}

std::optional<std::uint64_t> regular_file_length(std::FILE *file)
{
    auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    LARGE_INTEGER size;
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
        GetFileSizeEx(handle, &size) == 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}
