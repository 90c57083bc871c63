// Win32 output files: the CRT's low-level calls, so failures keep the CRT's
// errno texts, and MoveFileExA for the replacement.
#include "files/output_file.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace
{

int as_fd(std::intptr_t handle)
{
    return static_cast<int>(handle);
}

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// "\\.\X" and "//./X" name devices, never files.
bool is_device_path(const std::string &name)
{
    return name.size() >= 4 && is_separator(name[0]) && is_separator(name[1]) && name[2] == '.' &&
           is_separator(name[3]);
}

// NUL, CON, COM1 and the like: names the CRT's stat does not always know.
bool is_device(const std::string &name)
{
    HANDLE handle =
        CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD type = GetFileType(handle);
    CloseHandle(handle);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

// The file an existing name stands for, links followed; the name itself when
// the system cannot tell.
std::string final_path(const std::string &name)
{
    HANDLE handle =
        CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return name;
    char path[MAX_PATH * 4];
    DWORD n = GetFinalPathNameByHandleA(handle, path, sizeof path, FILE_NAME_NORMALIZED);
    CloseHandle(handle);
    return n == 0 || n >= sizeof path ? name : std::string(path, n);
}

// "dir\" of "dir\name", "C:" of "C:name", "" for a bare name.
std::string directory_of(const std::string &path)
{
    std::size_t at = path.find_last_of("\\/:");
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

void set_errno_from_last_error()
{
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        errno = EACCES;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    case ERROR_NOT_SAME_DEVICE:
        errno = EXDEV;
        break;
    default:
        errno = EIO;
        break;
    }
}

int make_temporary(const std::string &target, std::string &temporary)
{
    auto seed = static_cast<unsigned>(GetCurrentProcessId()) * 2654435761u ^
                static_cast<unsigned>(GetTickCount());
    std::string dir = directory_of(target);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, ".sector-%08x.tmp", seed + attempt * 7919u);
        temporary = dir + name;
        int fd = _open(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                       _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

int write_all(int fd, ConstSectorSpan sector)
{
    int n = _write(fd, sector.data(), static_cast<unsigned>(sector.size()));
    if (n == static_cast<int>(sector.size()))
        return 0;
    if (n >= 0)
        errno = ENOSPC;
    return -1;
}

} // namespace

OutputOpen open_output(const std::string &name, OutputFile &file)
{
    file = OutputFile{};
    file.target = name;
    if (is_device_path(name))
        return OutputOpen::disk;
    struct _stat64 info;
    bool exists = _stat64(name.c_str(), &info) == 0;
    if (is_device(name) || (exists && (info.st_mode & _S_IFMT) != _S_IFREG)) {
        int fd =
            _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd < 0)
            return OutputOpen::failed;
        file.handle = fd;
        return OutputOpen::opened;
    }
    // A read-only file stays refused, as it was before the disk is read.
    if (exists && _access(name.c_str(), 2) != 0)
        return OutputOpen::failed;
    // A link keeps pointing where it did: its target is the file replaced.
    if (exists)
        file.target = final_path(name);
    int fd = make_temporary(file.target, file.temporary);
    if (fd >= 0) {
        file.way = OutputWay::replace;
        file.handle = fd;
        return OutputOpen::opened;
    }
    file.temporary.clear();
    if (!exists)
        return OutputOpen::failed;
    fd = _open(file.target.c_str(), _O_WRONLY | _O_BINARY);
    if (fd < 0)
        return OutputOpen::failed;
    file.way = OutputWay::in_place;
    file.handle = fd;
    return OutputOpen::opened;
}

int write_output(OutputFile &file, ConstSectorSpan sector)
{
    int fd = as_fd(file.handle);
    switch (file.way) {
    case OutputWay::replace:
        return write_all(fd, sector) == 0 && _commit(fd) == 0 ? 0 : -1;
    case OutputWay::in_place:
        // Only once the new sector is complete is the old content beyond it given up.
        if (_lseek(fd, 0, SEEK_SET) != 0 || write_all(fd, sector) != 0)
            return -1;
        return _chsize(fd, static_cast<long>(sector.size())) == 0 && _commit(fd) == 0 ? 0 : -1;
    case OutputWay::direct:
        return write_all(fd, sector);
    }
    return -1;
}

int close_output(OutputFile &file)
{
    if (file.handle < 0)
        return 0;
    int result = _close(as_fd(file.handle));
    file.handle = -1;
    return result == 0 ? 0 : -1;
}

int rename_output(OutputFile &file)
{
    // Windows renames no file that is still open.
    if (close_output(file) != 0)
        return -1;
    if (!MoveFileExA(file.temporary.c_str(), file.target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        set_errno_from_last_error();
        return -1;
    }
    file.temporary.clear();
    return 0;
}

void remove_temporary(OutputFile &file)
{
    if (!file.temporary.empty())
        _unlink(file.temporary.c_str());
    file.temporary.clear();
}

namespace
{

FileId handle_file_id(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return {};
    return {true, info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

} // namespace

bool is_standard_output(const OutputFile &file)
{
    auto *handle = reinterpret_cast<HANDLE>(_get_osfhandle(1));
    return handle != INVALID_HANDLE_VALUE && same_file(file.identity, handle_file_id(handle));
}

InputOpen open_input_file(const char *path, std::FILE *&file, FileId &id)
{
    file = std::fopen(path, "rb");
    if (file == nullptr)
        return InputOpen::failed;
    struct _stat64 info;
    if (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
        std::fclose(file);
        file = nullptr;
        return InputOpen::not_regular;
    }
    id = handle_file_id(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
    return InputOpen::opened;
}

std::FILE *open_regular_file(const char *path)
{
    std::FILE *file = nullptr;
    FileId id;
    return open_input_file(path, file, id) == InputOpen::opened ? file : nullptr;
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
