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
#include <iterator>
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
    // Only an O_DIRECT handle needs the aligned buffer; the others read in
    // place, which spares a copy and the buffer's pages.
    const int flags = fcntl(as_fd(device), F_GETFL);
    if (flags != -1 && (flags & O_DIRECT) == 0) {
        ssize_t n = read(as_fd(device), buffer.data(), buffer.size());
        return n < 0 ? Transfer{0, errno} : Transfer{static_cast<std::size_t>(n), 0};
    }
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

namespace
{

// The real /sys and /dev, also in the test-device build: the devices that
// see a disk or an image are real ones.
constexpr const char *SYS_BLOCK = "/sys/block";

// A device through which the system sees bytes of a disk or image.
struct Viewer {
    std::string path;
    dev_t device = 0;
    // Where the partition's node cannot be found, the disk it is part of.
    std::string whole_path;
    dev_t whole = 0;
};

// The device number in a sysfs "dev" file ("8:1").
std::optional<dev_t> sysfs_device(int directory, const std::string &name)
{
    int fd = openat(directory, (name + "/dev").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return std::nullopt;
    char text[32] = {};
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    unsigned major_number = 0;
    unsigned minor_number = 0;
    if (got <= 0 || std::sscanf(text, "%u:%u", &major_number, &minor_number) != 2)
        return std::nullopt;
    return makedev(major_number, minor_number);
}

bool overlaps(std::uint64_t first, std::uint64_t length, std::uint64_t start, std::uint64_t size)
{
    return first < start + size && start < first + length;
}

// The partitions of the block device whose sysfs directory is `sys` that
// hold bytes [first, first + length) of it (sysfs counts 512-byte units on
// every disk), or the device itself (whole_path, whole) where none does.
void add_viewers(const std::string &sys, const std::string &whole_path, dev_t whole,
                 std::uint64_t first, std::uint64_t length, std::vector<Viewer> &found)
{
    std::size_t before = found.size();
    if (DIR *dir = opendir(sys.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == ".." || !sysfs_number(dirfd(dir), name + "/partition"))
                continue;
            std::optional<std::uint64_t> start = sysfs_number(dirfd(dir), name + "/start");
            std::optional<std::uint64_t> size = sysfs_number(dirfd(dir), name + "/size");
            std::optional<dev_t> device = sysfs_device(dirfd(dir), name);
            if (start && size && device &&
                overlaps(first, length, *start * SAVED_SECTOR_SIZE, *size * SAVED_SECTOR_SIZE))
                found.push_back({"/dev/" + name, *device, whole_path, whole});
        }
        closedir(dir);
    }
    if (found.size() == before)
        found.push_back({whole_path, whole, whole_path, whole});
}

// A sysfs text of one line, its line feed taken off.
std::string sysfs_line(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return {};
    char text[4096];
    ssize_t n = read(fd, text, sizeof text);
    close(fd);
    if (n <= 0)
        return {};
    std::string line(text, static_cast<std::size_t>(n));
    if (line.back() == '\n')
        line.pop_back();
    return line;
}

// The loop devices over the image file `image` (same device and inode) and
// where each shows it: the image's bytes from its offset on, as many as its
// size (which its size limit bounds).
struct LoopOver {
    std::string name;
    dev_t device;
    std::uint64_t offset;
    std::uint64_t bytes;
};
std::vector<LoopOver> loops_over(const struct stat &image)
{
    std::vector<LoopOver> loops;
    DIR *dir = opendir(SYS_BLOCK);
    if (dir == nullptr)
        return loops;
    while (const dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.rfind("loop", 0) != 0)
            continue;
        std::string sys = std::string(SYS_BLOCK) + "/" + name;
        std::string backing = sysfs_line(sys + "/loop/backing_file");
        struct stat info;
        if (backing.empty() || stat(backing.c_str(), &info) != 0 || info.st_dev != image.st_dev ||
            info.st_ino != image.st_ino)
            continue;
        std::optional<std::uint64_t> offset = sysfs_number(dirfd(dir), name + "/loop/offset");
        std::optional<std::uint64_t> size = sysfs_number(dirfd(dir), name + "/size");
        std::optional<dev_t> device = sysfs_device(dirfd(dir), name);
        if (device)
            loops.push_back(
                {name, *device, offset.value_or(0), size.value_or(0) * SAVED_SECTOR_SIZE});
    }
    closedir(dir);
    return loops;
}

// The block device the handle reaches, reopened through the handle so that
// the name cannot lead elsewhere; by the name, checked against the handle,
// where /proc is missing.
Viewer disk_itself(int fd, const char *path, const struct stat &info)
{
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    struct stat proc;
    if (stat(self.c_str(), &proc) != 0)
        self = path;
    return {self, info.st_rdev, self, info.st_rdev};
}

// Every device that sees bytes [first, first + length) of the disk or image
// the handle reaches.
std::vector<Viewer> viewers(int fd, const char *path, std::uint64_t first, std::uint64_t length)
{
    std::vector<Viewer> found;
    struct stat info;
    if (fstat(fd, &info) != 0)
        return found;
    if (S_ISBLK(info.st_mode)) {
        Viewer disk = disk_itself(fd, path, info);
        add_viewers("/sys/dev/block/" + std::to_string(major(info.st_rdev)) + ":" +
                        std::to_string(minor(info.st_rdev)),
                    disk.path, disk.device, first, length, found);
    } else if (S_ISREG(info.st_mode)) {
        for (const LoopOver &loop : loops_over(info)) {
            if (!overlaps(first, length, loop.offset, loop.bytes))
                continue;
            // The bytes of the range that the loop device shows, from its own start.
            std::uint64_t from = std::max(first, loop.offset) - loop.offset;
            std::uint64_t to = std::min(first + length, loop.offset + loop.bytes) - loop.offset;
            add_viewers(std::string(SYS_BLOCK) + "/" + loop.name, "/dev/" + loop.name, loop.device,
                        from, to - from, found);
        }
    }
    return found;
}

// Opens a block device exclusively: EBUSY while it, or a partition of it, is
// mounted or held; -ENODEV when the name leads to another device.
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

// The viewer opened exclusively (the disk it is part of where its own node
// is missing): a descriptor, or minus the error.
int open_viewer(const Viewer &viewer)
{
    int fd = open_exclusive(viewer.path, viewer.device);
    if ((fd == -ENOENT || fd == -ENODEV) && viewer.path != viewer.whole_path)
        fd = open_exclusive(viewer.whole_path, viewer.whole);
    return fd;
}

} // namespace

bool disk_in_use(DeviceHandle device, const char *path)
{
    // The kernel refuses an exclusive open of a disk while a partition of it
    // is mounted or otherwise claimed; an image is in use through a loop
    // device over it.
    struct stat info;
    if (fstat(as_fd(device), &info) != 0)
        return false;
    std::vector<Viewer> disks;
    if (S_ISBLK(info.st_mode))
        disks.push_back(disk_itself(as_fd(device), path, info));
    else if (S_ISREG(info.st_mode))
        std::ranges::transform(loops_over(info), std::back_inserter(disks),
                               [](const LoopOver &loop) {
                                   std::string node = "/dev/" + loop.name;
                                   return Viewer{node, loop.device, node, loop.device};
                               });
    return std::ranges::any_of(disks, [](const Viewer &disk) {
        int fd = open_exclusive(disk.path, disk.device);
        if (fd >= 0)
            close(fd);
        return fd == -EBUSY;
    });
}

std::vector<SectorUser> sector_users(DeviceHandle disk, const char *path, std::uint64_t first,
                                     std::uint64_t length)
{
    std::vector<SectorUser> users;
    for (const Viewer &viewer : viewers(as_fd(disk), path, first, length)) {
        int fd = open_viewer(viewer);
        if (fd >= 0)
            close(fd);
        users.push_back({viewer.path, fd >= 0 ? 0 : -fd});
    }
    return users;
}

PartitionHold hold_partition(DeviceHandle disk, const char *path, std::uint64_t first,
                             std::uint64_t length)
{
    PartitionHold hold;
    for (const Viewer &viewer : viewers(as_fd(disk), path, first, length)) {
        int fd = open_viewer(viewer);
        if (fd < 0) {
            release_partition(hold);
            hold.error = -fd;
            hold.device = viewer.path;
            return hold;
        }
        hold.handles.push_back(fd);
    }
    return hold;
}

void release_partition(PartitionHold &hold)
{
    for (std::intptr_t fd : hold.handles)
        close(static_cast<int>(fd));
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
