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

bool replaces_other_bytes(const OutputFile &file, std::span<const std::uint8_t> data)
{
    if (!file.replaces)
        return false;
    // Only the first bytes are kept: what lies beyond them cannot be told the same.
    return !file.old_read || file.old_length != data.size() ||
           file.old_bytes.size() != data.size() || !std::ranges::equal(file.old_bytes, data);
}

int write_in_place(OutputFile &file, ConstSectorSpan sector)
{
    std::size_t done = 0;
    // Only once the new sector is durable is the old content beyond it given up.
    bool written = write_at(file.handle, sector, 0, done) == 0 && flush_file(file.handle) == 0 &&
                   cut_file(file.handle, sector.size()) == 0 && flush_file(file.handle) == 0;
    if (written)
        return 0;
    int saved_errno = errno;
    file.restore_error = put_back(file, done) == 0 ? 0 : errno;
    errno = saved_errno;
    return -1;
}
