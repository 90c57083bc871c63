/*
 * Saves bytes to a named output in a fixed order: open the output, fill the bytes through a
 * callback, rule out the disks of the run, write, then report. A refused name therefore costs no
 * disk read, and a failed read abandons the output before anything is saved. pull_sector fits a
 * reader of one sector to this path. The result tells the failures apart: EXIT_DISK_FAILED for the
 * read, EXIT_FILE_FAILED for the output.
 */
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

// Compares identities and not names, so another path to the same image is caught too; a match that
// is only possible already counts.
bool is_disk_file(const OutputFile &file)
{
    std::vector<FileId> disks = disk_files();
    return std::ranges::any_of(
        disks, [&file](const FileId &id) { return may_be_same_file(id, file.identity); });
}

} // namespace

int save_file(const std::string &name, const std::function<int(std::vector<std::uint8_t> &)> &read,
              const char *read_error, const std::string &result_line, const SaveRule &rule)
{
    return save_file(
        name, read, read_error, [&result_line] { return result_line; }, rule);
}

// The result line is a function called only after the save, so it can tell what `read` found out
// on the way.
int save_file(const std::string &name, const std::function<int(std::vector<std::uint8_t> &)> &read,
              const char *read_error, const std::function<std::string()> &result_line,
              const SaveRule &rule)
{
    OutputFile file;
    // There is no default case: a status added to FileStatus needs its own case here, or it would
    // run on into the read and the save.
    switch (open_output(name, file,
                        {.largest_replaced = rule.largest_replaced,
                         .largest_written = rule.largest_written,
                         .own_kind = rule.own_kind,
                         .replace_only = rule.replace_only})) {
    case FileStatus::ok:
        break;
    case FileStatus::failed:
    case FileStatus::not_regular: // of inputs only
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error_text(errno).c_str());
        return EXIT_FILE_FAILED;
    case FileStatus::too_large:
        std::fprintf(stderr,
                     "%s: holds %llu bytes, more than %s; it is not replaced (remove it or name "
                     "another file)\n",
                     name.c_str(), static_cast<unsigned long long>(file.old_length), rule.kind);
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
    std::vector<std::uint8_t> bytes;
    // Any nonzero result is treated alike; the callback's own code is not passed on.
    if (read(bytes) != 0) {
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
    // Asked before the save, since afterwards the old bytes are no longer there to compare. Names
    // the user gave skip the comparison.
    bool replaces_other = rule.picked_name && replaces_other_bytes(file, bytes);
    bool to_standard_output = is_standard_output(file);
    // What went to standard output before stays before the bytes.
    if (to_standard_output)
        flush_standard_output();
    // errno is read for the first line, before other calls can change it; restore_error is kept in
    // the file and can wait for the second.
    if (save_output(file, bytes) != FileStatus::ok) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error_text(errno).c_str());
        if (file.restore_error != 0)
            std::fprintf(stderr, "%s: %s\n", name.c_str(), error_text(file.restore_error).c_str());
        return EXIT_FILE_FAILED;
    }
    // A name the tool chose may have held a file the user meant to keep.
    if (replaces_other)
        warn(WarningId::picked_name_replaced,
             "%s already held other bytes; they are replaced (name a file to keep both).\n",
             escaped_text(name).c_str());
    // Bytes sent to standard output stay alone there.
    std::fputs(result_line().c_str(), to_standard_output ? stderr : stdout);
    return 0;
}

int pull_sector(const std::string &name, const std::function<int(SectorSpan)> &read,
                const char *read_error, const std::string &result_line, const SaveRule &rule)
{
    // The sector is copied out only after a good read, so a failed one leaves `bytes` empty.
    auto read_into_bytes = [&read](std::vector<std::uint8_t> &bytes) {
        Sector sector{};
        if (read(sector) != 0)
            return -1;
        bytes.assign(sector.begin(), sector.end());
        return 0;
    };
    return save_file(name, read_into_bytes, read_error, result_line, rule);
}

std::string sector_saved_line(std::uint64_t sector, std::uint32_t drive_number,
                              const std::string &name)
{
    // The byte count is the fixed size of a saved sector, whatever sector size the drive has.
    return formatted("Sector #%" PRIu64 " on drive %02X saved to %s successfully (%d bytes).\n",
                     sector, static_cast<unsigned>(drive_number), name.c_str(),
                     static_cast<int>(SAVED_SECTOR_SIZE));
}
