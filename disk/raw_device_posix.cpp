// POSIX raw devices, for Linux: floppies are /dev/fdN, physical drives the
// hardware-backed whole disks listed in /sys/block, in natural name order.
#include "raw_device.h"

#include "disk_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The test-device build looks for ./sys and ./dev instead of the real ones.
#ifndef KELMO_DEVICE_ROOT
#define KELMO_DEVICE_ROOT ""
#endif

namespace
{

constexpr const char *DEVICE_ROOT = KELMO_DEVICE_ROOT;

std::string path_buffer;

std::vector<std::string> physical_disk_names()
{
    std::vector<std::string> names;
    std::string block_dir = std::string(DEVICE_ROOT) + "/sys/block";
    DIR *dir = opendir(block_dir.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (!is_physical_disk_name(name))
            continue;
        struct stat info;
        if (fstatat(dirfd(dir), (name + "/device").c_str(), &info, 0) == 0)
            names.push_back(std::move(name));
    }
    closedir(dir);
    sort_disk_names(names);
    return names;
}

int as_fd(DeviceHandle device)
{
    return static_cast<int>(device);
}

} // namespace

const char *drive_path(DriveNo drive)
{
    if (drive > 0x7F) {
        std::vector<std::string> names = physical_disk_names();
        std::size_t index = drive - 0x80u;
        path_buffer = index < names.size() ? std::string(DEVICE_ROOT) + "/dev/" + names[index] : "";
    } else {
        path_buffer = std::string(DEVICE_ROOT) + "/dev/fd" + std::to_string(drive);
    }
    return path_buffer.c_str();
}

DeviceHandle open_device(const char *path, DeviceAccess access)
{
    int fd = -1;
    switch (access) {
    case DeviceAccess::read:
        fd = open(path, O_RDONLY | O_CLOEXEC);
        break;
    case DeviceAccess::write:
        fd = open(path, O_WRONLY | O_CLOEXEC);
        break;
    case DeviceAccess::read_uncached:
        fd = open(path, O_RDONLY | O_CLOEXEC | O_DIRECT);
        if (fd == -1 && errno == EINVAL) {
            // A file system without O_DIRECT: read through a dropped cache.
            fd = open(path, O_RDONLY | O_CLOEXEC);
            if (fd != -1)
                posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        }
        break;
    }
    return fd == -1 ? NO_DEVICE : fd;
}

std::int64_t seek_device(DeviceHandle device, std::int64_t offset)
{
    if (offset < 0)
        return -1;
    off_t position = lseek(as_fd(device), static_cast<off_t>(offset), SEEK_SET);
    return position == static_cast<off_t>(-1) ? -1 : static_cast<std::int64_t>(position);
}

int read_device(DeviceHandle device, SectorSpan buffer)
{
    // O_DIRECT handles need an aligned buffer.
    alignas(4096) Sector block;
    ssize_t n = read(as_fd(device), block.data(), block.size());
    if (n != static_cast<ssize_t>(block.size()))
        return -1;
    std::memcpy(buffer.data(), block.data(), block.size());
    return 0;
}

int write_device(DeviceHandle device, ConstSectorSpan buffer)
{
    ssize_t n = write(as_fd(device), buffer.data(), buffer.size());
    return n == static_cast<ssize_t>(buffer.size()) ? 0 : -1;
}

int flush_device(DeviceHandle device)
{
    int fd = as_fd(device);
    if (fsync(fd) != 0)
        return -1;
    // Later reads must come from the device, not from the pages just written.
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    return 0;
}

int close_device(DeviceHandle device)
{
    return close(as_fd(device)) == 0 ? 0 : -1;
}
