// Which file a name or a handle reaches: the device and inode on POSIX, the
// volume serial number and file index on Windows.
#pragma once

#include <cstdint>

struct FileId {
    bool known = false;
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
};

constexpr bool same_file(const FileId &a, const FileId &b)
{
    return a.known && b.known && a.volume == b.volume && a.index == b.index;
}
