// POSIX output files: open with O_EXCL, fsync, rename, then fsync the directory.
#include "output_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr int MAX_LINK_HOPS = 40;

int as_fd(std::intptr_t handle)
{
    return static_cast<int>(handle);
}

// "dir/" of "dir/name", "" for a bare name.
std::string directory_of(const std::string &path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The name with its symbolic links followed, also when the last one dangles;
// empty with errno set when a link cannot be read or the chain loops.
std::string follow_links(const std::string &name)
{
    std::string path = name;
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        char link[PATH_MAX];
        ssize_t n = readlink(path.c_str(), link, sizeof link);
        if (n < 0)
            return {};
        if (static_cast<std::size_t>(n) == sizeof link) {
            errno = ENAMETOOLONG;
            return {};
        }
        std::string_view next(link, static_cast<std::size_t>(n));
        if (next.front() == '/')
            path = next;
        else
            path = directory_of(path).append(next);
    }
    errno = ELOOP;
    return {};
}

// A new file of this run beside the target, with the usual mode of a new
// file; -1 with errno when the directory takes none.
int make_temporary(const std::string &target, std::string &temporary)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    auto seed = static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(now.tv_nsec);
    std::string dir = directory_of(target);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, ".sector-%08x.tmp", seed + attempt * 7919u);
        temporary = dir + name;
        int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

int write_all(int fd, ConstSectorSpan sector)
{
    std::size_t done = 0;
    while (done < sector.size()) {
        ssize_t n = write(fd, sector.data() + done, sector.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int sync_directory_of(const std::string &target)
{
    std::string dir = directory_of(target);
    int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Some file systems cannot sync a directory; the rename is then as durable as it gets.
    int result = fsync(fd) == 0 || errno == EINVAL ? 0 : -1;
    int saved_errno = errno;
    close(fd);
    errno = saved_errno;
    return result;
}

} // namespace

OutputOpen open_output(const std::string &name, OutputFile &file)
{
    file = OutputFile{};
    struct stat info;
    bool exists = stat(name.c_str(), &info) == 0;
    if (!exists && errno != ENOENT)
        return OutputOpen::failed;
    if (exists && S_ISBLK(info.st_mode))
        return OutputOpen::disk;
    if (exists && !S_ISREG(info.st_mode)) {
        int fd = open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || fstat(fd, &info) != 0) {
            int saved_errno = errno;
            if (fd >= 0)
                close(fd);
            errno = saved_errno;
            return OutputOpen::failed;
        }
        // What was opened counts, not what the name stood for a moment before.
        if (S_ISBLK(info.st_mode)) {
            close(fd);
            return OutputOpen::disk;
        }
        if (!S_ISREG(info.st_mode)) {
            file.handle = fd;
            return OutputOpen::opened;
        }
        close(fd); // a file took the name meanwhile: it is replaced like any file
    }
    // A file that may not be written stays refused, though its directory would take a new one.
    if (exists && faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0)
        return OutputOpen::failed;
    // Only a file, or a name still free, is followed to the file it stands for;
    // links to devices stay as they are (/dev/stdout is one).
    file.target = follow_links(name);
    if (file.target.empty())
        return OutputOpen::failed;
    int fd = make_temporary(file.target, file.temporary);
    if (fd >= 0) {
        file.way = OutputWay::replace;
        file.handle = fd;
        if (exists) {
            // The replacement keeps the owner and permission bits of the file it replaces.
            if (info.st_uid != geteuid() || info.st_gid != getegid()) {
                // Best effort: only root may give a file away.
                [[maybe_unused]] int owned = fchown(fd, info.st_uid, info.st_gid);
            }
            (void)fchmod(fd, info.st_mode & 07777);
        }
        return OutputOpen::opened;
    }
    file.temporary.clear();
    if (!exists)
        return OutputOpen::failed;
    // A file we may write in a directory we may not: rewrite it where it is.
    fd = open(file.target.c_str(), O_WRONLY | O_CLOEXEC);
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
        return write_all(fd, sector) == 0 && fsync(fd) == 0 ? 0 : -1;
    case OutputWay::in_place:
        // Only once the new sector is complete is the old content beyond it given up.
        if (lseek(fd, 0, SEEK_SET) != 0 || write_all(fd, sector) != 0)
            return -1;
        return ftruncate(fd, static_cast<off_t>(sector.size())) == 0 && fsync(fd) == 0 ? 0 : -1;
    case OutputWay::direct:
        return write_all(fd, sector);
    }
    return -1;
}

int close_output(OutputFile &file)
{
    int result = close(as_fd(file.handle));
    file.handle = -1;
    return result == 0 ? 0 : -1;
}

int rename_output(OutputFile &file)
{
    if (rename(file.temporary.c_str(), file.target.c_str()) != 0)
        return -1;
    file.temporary.clear();
    return sync_directory_of(file.target);
}

void remove_temporary(OutputFile &file)
{
    if (!file.temporary.empty())
        unlink(file.temporary.c_str());
    file.temporary.clear();
}

bool is_standard_output(const OutputFile &file)
{
    struct stat info;
    return fstat(STDOUT_FILENO, &info) == 0 &&
           same_file(file.identity, {true, info.st_dev, info.st_ino});
}

InputOpen open_input_file(const char *path, std::FILE *&file, FileId &id)
{
    file = nullptr;
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return InputOpen::failed;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        int saved_errno = errno;
        close(fd);
        errno = saved_errno;
        return InputOpen::failed;
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        return InputOpen::not_regular;
    }
    id = {true, info.st_dev, info.st_ino};
    file = fdopen(fd, "rb");
    if (file == nullptr) {
        int saved_errno = errno;
        close(fd);
        errno = saved_errno;
        return InputOpen::failed;
    }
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
    struct stat info;
    if (stat(path, &info) != 0)
        return {};
    return {true, info.st_dev, info.st_ino};
}
