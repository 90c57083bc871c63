// Linux: a stream and a disk compared by device and inode; a partition's
// whole disk from sysfs (the real one, also in the test-device build: the
// stream is a real device), a loop device's backing file from the loop
// driver.
#include "device/streams.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{

// What holds a file's or a block device's bytes.
struct Place {
    bool known = false;
    bool regular = false;
    dev_t device = 0; // a block device's number
    dev_t whole = 0;  // its whole disk's: its own unless it is a partition
    bool partition = false;
    // The file the bytes are in: the file itself, or the file behind a loop device.
    bool backed = false;
    dev_t file_device = 0;
    ino_t file_inode = 0;
};

std::string sysfs_of(dev_t device)
{
    return "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// The first line of a small sysfs file, without its line feed.
std::optional<std::string> sysfs_line(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return std::nullopt;
    char text[4096];
    ssize_t n = read(fd, text, sizeof text);
    close(fd);
    if (n <= 0)
        return std::nullopt;
    std::string line(text, static_cast<std::size_t>(n));
    line.erase(line.find('\n') == std::string::npos ? line.size() : line.find('\n'));
    return line;
}

// A partition's directory holds a "partition" file; its parent is the disk's.
dev_t whole_disk(dev_t device, bool &partition)
{
    std::string sys = sysfs_of(device);
    struct stat info;
    partition = stat((sys + "/partition").c_str(), &info) == 0;
    if (!partition)
        return device;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    std::optional<std::string> text = sysfs_line(sys + "/../dev");
    if (!text || std::sscanf(text->c_str(), "%u:%u", &major_number, &minor_number) != 2)
        return device;
    return makedev(major_number, minor_number);
}

void take_file(Place &place, const struct stat &info)
{
    place.backed = true;
    place.file_device = info.st_dev;
    place.file_inode = info.st_ino;
}

// fd: a descriptor of the device, or -1; the loop driver then tells the
// backing file through sysfs, by its path.
Place place_of(const struct stat &info, int fd)
{
    Place place;
    if (S_ISREG(info.st_mode)) {
        place.known = place.regular = true;
        take_file(place, info);
        return place;
    }
    if (!S_ISBLK(info.st_mode))
        return place;
    place.known = true;
    place.device = info.st_rdev;
    place.whole = whole_disk(place.device, place.partition);
    loop_info64 loop{};
    if (fd != -1 && !place.partition && ioctl(fd, LOOP_GET_STATUS64, &loop) == 0) {
        // The backing file's device in the kernel's own encoding.
        auto encoded = static_cast<std::uint64_t>(loop.lo_device);
        place.backed = true;
        place.file_device =
            makedev(static_cast<unsigned>((encoded & 0xfff00) >> 8),
                    static_cast<unsigned>((encoded & 0xff) | ((encoded >> 12) & 0xfff00)));
        place.file_inode = static_cast<ino_t>(loop.lo_inode);
    } else if (std::optional<std::string> file =
                   sysfs_line(sysfs_of(place.whole) + "/loop/backing_file")) {
        struct stat backing;
        if (stat(file->c_str(), &backing) == 0)
            take_file(place, backing);
    }
    return place;
}

StreamReach compare(const Place &stream, const Place &disk)
{
    if (!stream.known || !disk.known)
        return StreamReach::elsewhere;
    bool same_file = stream.backed && disk.backed && stream.file_device == disk.file_device &&
                     stream.file_inode == disk.file_inode;
    if (stream.regular && disk.regular)
        return same_file ? StreamReach::same_file : StreamReach::elsewhere;
    bool one_whole = !stream.partition || !disk.partition;
    if (!stream.regular && !disk.regular) {
        if (stream.device == disk.device)
            return StreamReach::same_file;
        if (stream.whole == disk.whole)
            return one_whole ? StreamReach::partition : StreamReach::elsewhere;
    }
    return same_file && one_whole ? StreamReach::loop_device : StreamReach::elsewhere;
}

} // namespace

StreamReach stream_reach(StandardStream stream, const char *path)
{
    int fd = stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
    struct stat stream_info;
    struct stat disk_info;
    if (fstat(fd, &stream_info) != 0 || stat(path, &disk_info) != 0)
        return StreamReach::elsewhere;
    return compare(place_of(stream_info, fd), place_of(disk_info, -1));
}
