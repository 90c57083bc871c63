// What the POSIX files and devices share of their descriptors.
#pragma once

#include "files/file_id.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

// Which file a descriptor's fstat is of: its device and inode.
inline FileId id_of(const struct stat &info)
{
    return {true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

inline void close_keeping_errno(int fd)
{
    int saved_errno = errno;
    close(fd);
    errno = saved_errno;
}
