/*
 * Opens files for reading and takes their kind, identity and length from stat calls;
 * open_input_file checks the descriptor it opened, so a name swapped meanwhile cannot mislead it.
 */
#include "files/input_file.h"

#include "files/posix/handles.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileStatus open_input_file(const char *path, std::FILE *&file, FileId &id)
{
    file = nullptr;
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return FileStatus::failed;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        close_keeping_errno(fd);
        return FileStatus::failed;
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        return FileStatus::not_regular;
    }
    id = id_of(info);
    file = fdopen(fd, "rb");
    // fdopen takes over fd only on success, so a failure must close it here.
    if (file == nullptr) {
        close_keeping_errno(fd);
        return FileStatus::failed;
    }
    return FileStatus::ok;
}

FileId file_id_of(const char *path)
{
    struct stat info;
    // Any stat failure, not just a missing file, gives the default id.
    return stat(path, &info) == 0 ? id_of(info) : FileId{};
}

FileStatus open_file_to_read(const char *path, std::FILE *&file)
{
    // Unlike open_input_file, this waits on a FIFO until a writer opens it.
    file = std::fopen(path, "rb");
    return file != nullptr ? FileStatus::ok : FileStatus::failed;
}

std::optional<std::uint64_t> regular_file_length(std::FILE *file)
{
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}
