#include "files/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

std::string temporary_name(unsigned process, unsigned clock, unsigned attempt)
{
    char name[32];
    std::snprintf(name, sizeof name, ".sector-%08x.tmp",
                  (process * 2654435761u ^ clock) + attempt * 7919u);
    return name;
}

namespace
{

// The old bytes that the first `covered` bytes of the write replaced, and
// the old length, go back: 0, or -1 with errno.
int put_back(const OutputFile &file, std::size_t covered)
{
    std::size_t done = 0;
    std::span<const std::uint8_t> old(file.old_bytes);
    if (write_at(file.handle, old.first(std::min(covered, old.size())), 0, done) != 0 ||
        cut_file(file.handle, file.old_length) != 0)
        return -1;
    return flush_file(file.handle);
}

} // namespace

FileStatus open_output(const std::string &name, OutputFile &file, std::uint64_t largest_replaced)
{
    return open_output(name, file, OutputLimits{.largest_replaced = largest_replaced});
}

bool replaces_other_bytes(const OutputFile &file, std::span<const std::uint8_t> data)
{
    if (!file.replaces)
        return false;
    return !file.old_read || file.old_length != data.size() ||
           !std::ranges::equal(file.old_bytes, data);
}

int write_in_place(OutputFile &file, std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    // Only once the new bytes are durable is the old content beyond them given up.
    bool written = write_at(file.handle, bytes, 0, done) == 0 && flush_file(file.handle) == 0 &&
                   cut_file(file.handle, bytes.size()) == 0 && flush_file(file.handle) == 0;
    if (written)
        return 0;
    int saved_errno = errno;
    file.restore_error = put_back(file, done) == 0 ? 0 : errno;
    errno = saved_errno;
    return -1;
}

FileStatus save_output(OutputFile &file, std::span<const std::uint8_t> bytes)
{
    FileStatus result = FileStatus::failed;
    if (bytes.size() > (file.largest_written != 0 ? file.largest_written : file.largest_replaced))
        errno = EFBIG;
    else
        result = write_output(file, bytes);
    int saved_errno = errno;
    if (result == FileStatus::ok && file.way == OutputWay::replace) {
        result = rename_output(file);
        saved_errno = errno;
    }
    if (close_output(file) != FileStatus::ok && result == FileStatus::ok) {
        result = FileStatus::failed;
        saved_errno = errno;
    }
    remove_temporary(file);
    errno = saved_errno;
    return result;
}

void abandon_output(OutputFile &file)
{
    int saved_errno = errno;
    close_output(file);
    remove_temporary(file);
    errno = saved_errno;
}
