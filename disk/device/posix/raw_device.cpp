// POSIX raw devices, for Linux: floppies are /dev/fdN, physical drives the
// hardware-backed whole disks listed in /sys/block, in natural name order.
#include "device/raw_device.h"

#include "device/disk_names.h"
#include "files/error_text.h"
#include "files/posix/handles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/blkpg.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// The test-device build looks for ./sys and ./dev instead of the real ones.
#ifndef KELMO_DEVICE_ROOT
#define KELMO_DEVICE_ROOT ""
#endif

namespace
{

constexpr const char *DEVICE_ROOT = KELMO_DEVICE_ROOT;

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

// O_DIRECT transfers need a buffer aligned to the logical sector.
alignas(4096) std::uint8_t transfer_buffer[MAX_TRANSFER_SIZE];

// One line of a sysfs attribute of the block device, blanks trimmed.
std::string sysfs_text(dev_t device, const char *attribute)
{
    std::string path = std::string(DEVICE_ROOT) + "/sys/dev/block/" +
                       std::to_string(major(device)) + ":" + std::to_string(minor(device)) + "/" +
                       attribute;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return {};
    char text[256];
    ssize_t n = read(fd, text, sizeof text);
    close(fd);
    if (n <= 0)
        return {};
    std::string value(text, static_cast<std::size_t>(n));
    std::size_t first = value.find_first_not_of(" \t\n");
    std::size_t last = value.find_last_not_of(" \t\n");
    return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
}

// The loop driver reports the backing file's device in the kernel's own
// encoding; stat gives it in the C library's.
std::uint64_t kernel_device_number(std::uint64_t encoded)
{
    auto major_number = static_cast<unsigned>((encoded & 0xfff00) >> 8);
    auto minor_number = static_cast<unsigned>((encoded & 0xff) | ((encoded >> 12) & 0xfff00));
    return makedev(major_number, minor_number);
}

} // namespace

const char *device_root()
{
    return DEVICE_ROOT;
}

std::string drive_path(DriveNo drive)
{
    if (drive > 0x7F) {
        std::vector<std::string> names = physical_disk_names();
        std::size_t index = drive - 0x80u;
        return index < names.size() ? std::string(DEVICE_ROOT) + "/dev/" + names[index]
                                    : std::string();
    }
    return std::string(DEVICE_ROOT) + "/dev/fd" + std::to_string(drive);
}

DeviceHandle open_device(const char *path, DeviceAccess access, int &error)
{
    // Non-blocking, so that a FIFO or a terminal named as a drive does not
    // hold the run; what opened is then asked what it is.
    constexpr int FLAGS = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = -1;
    bool through_cache = false;
    switch (access) {
    case DeviceAccess::read:
        fd = open(path, O_RDONLY | FLAGS);
        break;
    case DeviceAccess::write:
        fd = open(path, O_WRONLY | FLAGS);
        break;
    case DeviceAccess::read_uncached:
        fd = open(path, O_RDONLY | O_DIRECT | FLAGS);
        through_cache = fd == -1 && errno == EINVAL;
        if (through_cache)
            fd = open(path, O_RDONLY | FLAGS);
        break;
    }
    struct stat info;
    if (fd == -1 || fstat(fd, &info) != 0) {
        error = errno;
        if (fd != -1)
            close(fd);
        return NO_DEVICE;
    }
    if (!S_ISBLK(info.st_mode) && !S_ISREG(info.st_mode)) {
        close(fd);
        error = NOT_A_DISK;
        return NO_DEVICE;
    }
    // Transfers wait for the device as usual.
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        error = errno;
        close(fd);
        return NO_DEVICE;
    }
    // A file system without O_DIRECT: read through a dropped cache.
    if (through_cache)
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    error = 0;
    return fd;
}

DeviceFacts device_facts(DeviceHandle device, const char * /*path*/)
{
    DeviceFacts facts;
    struct stat info;
    if (fstat(as_fd(device), &info) != 0)
        return facts;
    facts.regular_file = S_ISREG(info.st_mode);
    facts.id.known = true;
    facts.id.parts[0] = info.st_dev;
    facts.id.parts[1] = info.st_ino;
    facts.id.parts[2] = info.st_rdev;
    if (facts.regular_file)
        facts.file = id_of(info);
    loop_info64 loop{};
    if (S_ISBLK(info.st_mode) && ioctl(as_fd(device), LOOP_GET_STATUS64, &loop) == 0)
        facts.backing = {true, kernel_device_number(loop.lo_device), loop.lo_inode};
    int size = 0;
    if (S_ISBLK(info.st_mode) && ioctl(as_fd(device), BLKSSZGET, &size) == 0 && size > 0)
        facts.sector_size = static_cast<std::uint32_t>(size);
    if (facts.regular_file) {
        facts.bytes = static_cast<std::uint64_t>(info.st_size);
        facts.bytes_known = true;
    } else if (std::uint64_t bytes = 0; ioctl(as_fd(device), BLKGETSIZE64, &bytes) == 0) {
        facts.bytes = bytes;
        facts.bytes_known = true;
    }
    return facts;
}

std::int64_t seek_device(DeviceHandle device, std::int64_t offset)
{
    if (offset < 0)
        return -1;
    off_t position = lseek(as_fd(device), static_cast<off_t>(offset), SEEK_SET);
    return position == static_cast<off_t>(-1) ? -1 : static_cast<std::int64_t>(position);
}

Transfer read_device(DeviceHandle device, std::span<std::uint8_t> buffer)
{
    if (buffer.size() > sizeof transfer_buffer)
        return {0, EINVAL};
    ssize_t n = read(as_fd(device), transfer_buffer, buffer.size());
    if (n < 0)
        return {0, errno};
    auto moved = static_cast<std::size_t>(n);
    std::memcpy(buffer.data(), transfer_buffer, moved);
    return {moved, 0};
}

Transfer write_device(DeviceHandle device, std::span<const std::uint8_t> buffer)
{
    ssize_t n = write(as_fd(device), buffer.data(), buffer.size());
    if (n < 0)
        return {0, errno};
    return {static_cast<std::size_t>(n), 0};
}

int flush_device(DeviceHandle device)
{
    int fd = as_fd(device);
    if (fsync(fd) != 0)
        return errno;
    // Later reads must come from the device, not from the pages just written.
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    return 0;
}

int close_device(DeviceHandle device)
{
    return close(as_fd(device)) == 0 ? 0 : errno;
}

int lock_device(DeviceHandle device, int seconds)
{
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (flock(as_fd(device), LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return errno;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        double waited = static_cast<double>(now.tv_sec - start.tv_sec) +
                        static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
        if (waited >= seconds)
            return EWOULDBLOCK;
        timespec pause{0, 50'000'000};
        nanosleep(&pause, nullptr);
    }
}

Reread reread_partitions(DeviceHandle device, const char * /*path*/, int &error)
{
    error = 0;
    if (ioctl(as_fd(device), BLKRRPART) == 0)
        return Reread::done;
    error = errno;
    if (error == EBUSY)
        return Reread::in_use;
    // A device without partitions of its own, such as a plain loop device.
    if (error == EINVAL)
        return Reread::unsupported;
    return Reread::failed;
}

namespace
{

// A number in a file of sysfs, as the kernel writes it; nothing when the file
// cannot be read or holds none.
std::optional<std::uint64_t> sysfs_number(int directory, const std::string &name)
{
    int fd = openat(directory, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return std::nullopt;
    char text[32];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return std::nullopt;
    text[n] = '\0';
    char *end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text)
        return std::nullopt;
    return value;
}

} // namespace

SystemView system_view(DeviceHandle device)
{
    // The real /sys, also in the test-device build: the device is a real one.
    SystemView view;
    struct stat info;
    if (fstat(as_fd(device), &info) != 0 || !S_ISBLK(info.st_mode))
        return view;
    std::string path = "/sys/dev/block/" + std::to_string(major(info.st_rdev)) + ":" +
                       std::to_string(minor(info.st_rdev));
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr)
        return view;
    view.known = true;
    // A loop device reads its table only with partition scanning; a device
    // that can have no partitions (a range of one minor) reads none.
    std::optional<std::uint64_t> scan = sysfs_number(dirfd(dir), "partscan");
    if (!scan)
        scan = sysfs_number(dirfd(dir), "loop/partscan");
    std::optional<std::uint64_t> range = sysfs_number(dirfd(dir), "ext_range");
    view.parses = scan ? *scan != 0 : !(range && *range <= 1);
    // Each partition of the disk is a directory of it that holds a "partition" file.
    while (const dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::optional<std::uint64_t> number = sysfs_number(dirfd(dir), name + "/partition");
        std::optional<std::uint64_t> start = sysfs_number(dirfd(dir), name + "/start");
        std::optional<std::uint64_t> size = sysfs_number(dirfd(dir), name + "/size");
        if (number && start && size && *number <= 0xFFFF)
            view.partitions.push_back({static_cast<int>(*number), *start, *size});
    }
    closedir(dir);
    std::ranges::sort(view.partitions, {}, &SystemPartition::number);
    return view;
}

int add_partition(DeviceHandle device, const PartitionRange &range)
{
    blkpg_partition partition{};
    partition.start = static_cast<long long>(range.start);
    partition.length = static_cast<long long>(range.length);
    partition.pno = range.number;
    blkpg_ioctl_arg arg{};
    arg.op = BLKPG_ADD_PARTITION;
    arg.datalen = sizeof partition;
    arg.data = &partition;
    return ioctl(as_fd(device), BLKPG, &arg) == 0 ? 0 : errno;
}

bool disk_in_use(DeviceHandle device, const char *path)
{
    struct stat info;
    if (fstat(as_fd(device), &info) != 0 || !S_ISBLK(info.st_mode))
        return false;
    // The kernel refuses an exclusive open of a disk while a partition of it
    // is mounted or otherwise claimed. Reopened through the handle, so that
    // the name cannot lead elsewhere meanwhile; by the name, checked against
    // the handle, where /proc is missing.
    constexpr int FLAGS = O_RDONLY | O_EXCL | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    std::string self = "/proc/self/fd/" + std::to_string(as_fd(device));
    int fd = open(self.c_str(), FLAGS);
    if (fd == -1 && errno == ENOENT) {
        fd = open(path, FLAGS);
        struct stat other;
        if (fd != -1 &&
            (fstat(fd, &other) != 0 || !S_ISBLK(other.st_mode) || other.st_rdev != info.st_rdev)) {
            close(fd);
            return false;
        }
    }
    if (fd == -1)
        return errno == EBUSY;
    close(fd);
    return false;
}

namespace
{

// Opens a block device exclusively: EBUSY while it, or a partition of it, is
// mounted or held.
int open_exclusive(const std::string &path, dev_t device)
{
    int fd = open(path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd == -1)
        return -errno;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISBLK(info.st_mode) || info.st_rdev != device) {
        close(fd);
        return -ENODEV;
    }
    return fd;
}

} // namespace

PartitionHold hold_partition(DeviceHandle disk, const char *path, int number,
                             std::uint64_t /*start*/, std::uint64_t /*length*/)
{
    PartitionHold hold;
    struct stat info;
    if (fstat(as_fd(disk), &info) != 0 || !S_ISBLK(info.st_mode))
        return hold;
    // The partition's device: the directory of the disk in /sys whose
    // "partition" file holds the number; the real /sys and /dev, as for the
    // system's view, checked against the device number sysfs gives.
    std::string sys = "/sys/dev/block/" + std::to_string(major(info.st_rdev)) + ":" +
                      std::to_string(minor(info.st_rdev));
    std::string device_path;
    dev_t device = 0;
    if (DIR *dir = opendir(sys.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            std::optional<std::uint64_t> n = sysfs_number(dirfd(dir), name + "/partition");
            if (name == "." || name == ".." || !n || *n != static_cast<std::uint64_t>(number))
                continue;
            unsigned major_number = 0;
            unsigned minor_number = 0;
            int fd = openat(dirfd(dir), (name + "/dev").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd != -1) {
                char text[32] = {};
                ssize_t got = read(fd, text, sizeof text - 1);
                close(fd);
                if (got > 0 && std::sscanf(text, "%u:%u", &major_number, &minor_number) == 2) {
                    device_path = "/dev/" + name;
                    device = makedev(major_number, minor_number);
                }
            }
            break;
        }
        closedir(dir);
    }
    int fd = -EBADF;
    if (!device_path.empty())
        fd = open_exclusive(device_path, device);
    if (device_path.empty() || fd == -ENOENT || fd == -ENODEV) {
        // No such partition in the system's view: the disk itself, reopened
        // through the handle so that the name cannot lead elsewhere.
        std::string self = "/proc/self/fd/" + std::to_string(as_fd(disk));
        fd = open_exclusive(self, info.st_rdev);
        if (fd == -ENOENT)
            fd = open_exclusive(path, info.st_rdev);
    }
    if (fd < 0) {
        hold.error = -fd;
        return hold;
    }
    hold.handle = fd;
    hold.held = true;
    return hold;
}

void release_partition(PartitionHold &hold)
{
    if (hold.held)
        close(static_cast<int>(hold.handle));
    hold = {};
}

DeviceDescription describe_device(DeviceHandle device, const char * /*path*/)
{
    DeviceDescription description;
    struct stat info;
    if (fstat(as_fd(device), &info) != 0 || !S_ISBLK(info.st_mode))
        return description;
    description.vendor = sysfs_text(info.st_rdev, "device/vendor");
    description.model = sysfs_text(info.st_rdev, "device/model");
    return description;
}

std::string system_error_text(int error)
{
    return error_text(error);
}

bool is_busy_error(int error)
{
    return error == EBUSY;
}

bool is_permission_error(int error)
{
    return error == EACCES || error == EPERM;
}

const char *permission_hint()
{
    if (geteuid() == 0)
        return nullptr;
    return "* Raw disk access needs root or membership of the 'disk' group (try sudo).\n";
}
