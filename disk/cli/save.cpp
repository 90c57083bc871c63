#include "cli/save.h"

#include "cli/frame.h"
#include "cli/warnings.h"
#include "device/sector_io.h"
#include "files/error_text.h"
#include "files/output_file.h"
#include "mbr/text.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

// Writes, renames and closes; failed, with errno of the first step that
// failed. On failure only the run's own temporary file goes.
FileStatus save_output(OutputFile &file, ConstSectorSpan sector, int &restore_error)
{
    FileStatus result = write_output(file, sector);
    int saved_errno = errno;
    restore_error = file.restore_error;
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

bool is_disk_file(const OutputFile &file)
{
    std::vector<FileId> disks = disk_files();
    return std::ranges::any_of(
        disks, [&file](const FileId &id) { return may_be_same_file(id, file.identity); });
}

} // namespace

int pull_sector(const std::string &name, const std::function<int(SectorSpan)> &read,
                const char *read_error, const std::string &result_line, const SaveRule &rule)
{
    OutputFile file;
    switch (open_output(name, file, rule.largest_replaced)) {
    case FileStatus::ok:
        break;
    case FileStatus::failed:
    case FileStatus::not_regular: // of inputs only
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error_text(errno).c_str());
        return EXIT_FILE_FAILED;
    case FileStatus::too_large:
        std::fprintf(stderr,
                     "%s: holds %llu bytes, more than a saved sector; it is not replaced (remove "
                     "it or name another file)\n",
                     name.c_str(), static_cast<unsigned long long>(file.old_length));
        return EXIT_FILE_FAILED;
    case FileStatus::device_name:
        std::fprintf(stderr, "%s: is a Windows device name, not a file\n", name.c_str());
        return EXIT_FILE_FAILED;
    case FileStatus::disk:
        std::fprintf(stderr, "%s: not a file; a sector file never goes to a disk\n", name.c_str());
        return EXIT_FILE_FAILED;
    case FileStatus::shared_link:
        std::fprintf(stderr, "%s: a symbolic link in a shared directory is not followed\n",
                     name.c_str());
        return EXIT_FILE_FAILED;
    case FileStatus::invalid_name:
        std::fprintf(stderr, "%s: not a valid Windows file name\n", name.c_str());
        return EXIT_FILE_FAILED;
    case FileStatus::unsafe:
        std::fprintf(stderr, "%s: cannot be replaced safely: %s\n", name.c_str(),
                     error_text(errno).c_str());
        return EXIT_FILE_FAILED;
    case FileStatus::other_names:
        std::fprintf(stderr,
                     "%s: cannot be replaced safely: the file has other names (hard links)\n",
                     name.c_str());
        return EXIT_FILE_FAILED;
    }
    Sector sector{};
    if (read(sector) != 0) {
        abandon_output(file);
        std::fputs(read_error, stderr);
        return EXIT_DISK_FAILED;
    }
    // The image of a drive, or the map that names one, is a disk too.
    if (is_disk_file(file)) {
        abandon_output(file);
        std::fprintf(stderr,
                     "%s: this file is a disk or the device map of this run; a sector file never "
                     "goes there\n",
                     name.c_str());
        return EXIT_FILE_FAILED;
    }
    bool replaces_other = rule.picked_name && replaces_other_bytes(file, sector);
    bool to_standard_output = is_standard_output(file);
    // What went to standard output before stays before the sector.
    if (to_standard_output)
        flush_standard_output();
    int restore_error = 0;
    if (save_output(file, sector, restore_error) != FileStatus::ok) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error_text(errno).c_str());
        if (restore_error != 0)
            std::fprintf(stderr, "%s: %s\n", name.c_str(), error_text(restore_error).c_str());
        return EXIT_FILE_FAILED;
    }
    // A name the tool chose may have held a file the user meant to keep.
    if (replaces_other)
        warn("%s already held other bytes; they are replaced (name a file to keep both).\n",
             escaped_text(name).c_str());
    // A sector sent to standard output stays a sector there.
    std::fputs(result_line.c_str(), to_standard_output ? stderr : stdout);
    return 0;
}

std::string sector_saved_line(std::uint64_t sector, std::uint32_t drive_value,
                              const std::string &name)
{
    return formatted("Sector #%" PRIu64 " on drive %02X saved to %s successfully (%d bytes).\n",
                     sector, static_cast<unsigned>(drive_value), name.c_str(),
                     static_cast<int>(SAVED_SECTOR_SIZE));
}
