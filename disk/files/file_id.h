// Which file a name or a handle reaches: the device and inode on POSIX, the
// volume serial number and file index on Windows.
#pragma once

#include <cstdint>

struct FileId {
    bool known = false;
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    // False where the system tells the file but not its volume (under Wine,
    // a standard stream that the run was started with on a file).
    bool volume_known = true;
};

constexpr bool same_file(const FileId &a, const FileId &b)
{
    return a.known && b.known && a.volume_known && b.volume_known && a.volume == b.volume &&
           a.index == b.index;
}

// Where a file must never be written, a file whose volume is unknown counts
// as any file with its index.
constexpr bool may_be_same_file(const FileId &a, const FileId &b)
{
    return a.known && b.known && a.index == b.index &&
           (a.volume == b.volume || !a.volume_known || !b.volume_known);
}
