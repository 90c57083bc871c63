// What a call of the file layer found: the one way its calls fail.
#pragma once

// What a call of the file layer found. Only `failed` and `unsafe` leave errno
// saying why.
enum class FileStatus {
    ok,
    failed,       // errno tells why
    disk,         // a block device, on Windows a disk or volume: a sector file never goes to a disk
    shared_link,  // a symbolic link in a shared directory that the system would not follow
    invalid_name, // a last component that Windows cannot create as a file
    unsafe,       // only an in-place rewrite is left, and the old contents cannot be read (errno)
    other_names,  // only an in-place rewrite is left, and the file has other names (hard links)
    not_regular,  // an input that is a directory, a pipe, a device: never read, so nothing blocks
    too_large,    // an input longer than its format allows, or an existing file longer than a
                  // save may replace: not used at all
    device_name,  // Windows: a last component that names a device though an extension follows
};

// For the implementations: a result of 0, or -1 with errno, as a status.
constexpr FileStatus file_status(int result)
{
    return result == 0 ? FileStatus::ok : FileStatus::failed;
}
