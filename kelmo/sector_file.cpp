// What kelmo's writes share: the file and the drive's sector read before a
// write, and the end of a run that wrote.
#include "actions.h"
#include "report.h"

#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/partitions.h"
#include "cli/warnings.h"
#include "device/sector_io.h"
#include "files/error_text.h"
#include "files/input_file.h"
#include "files/interrupts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

namespace
{

// How far the length of an input that is no regular file is counted.
constexpr long long MAX_COUNTED_LENGTH = 1 << 20;

} // namespace

// Lays the file over the drive's sector in mbr, so a file of 440 bytes keeps the drive's bytes
// from 440 on. n is the count of bytes taken from the file, length the file's whole length up to a
// cap, and covered the bytes the file must bring if the drive cannot be read.
int read_drive_and_file(const Request &request, SectorSpan mbr,
                        std::vector<std::uint8_t> &drive_sector, std::size_t covered, long &n,
                        long long &length)
{
    std::FILE *file = nullptr;
    // Opened before the drive is read, so a wrong file name ends the run without a disk access.
    if (open_file_to_read(request.file_name.c_str(), file) != FileStatus::ok) {
        std::fprintf(stderr, "%s: %s\n", request.file_name.c_str(), error_text(errno).c_str());
        return EXIT_FILE_FAILED;
    }
    DiskResult read = read_logical_sector_zero(drive_sector, drive_of(request.drive));
    if (disk_ok(read))
        std::copy_n(drive_sector.begin(), mbr.size(), mbr.begin());
    else
        drive_sector.clear();
    // Must follow the copy above, which would otherwise overwrite the file's bytes.
    n = static_cast<long>(std::fread(mbr.data(), 1, mbr.size(), file));
    length = n;
    if (std::optional<std::uint64_t> size = regular_file_length(file)) {
        length = static_cast<long long>(std::min<std::uint64_t>(*size, MAX_COUNTED_LENGTH));
    } else if (static_cast<std::size_t>(n) == mbr.size()) {
        // A pipe or a device tells its length only by its end, if it has one.
        char rest[4096];
        // Counted only when mbr was filled, as a shorter read has already met the end. The count
        // can pass the cap by less than one chunk.
        std::size_t more = 0;
        while (length < MAX_COUNTED_LENGTH && (more = std::fread(rest, 1, sizeof rest, file)) != 0)
            length += static_cast<long long>(more);
    }
    // One test serves both reads, since fread returns a short count for an error and for the end
    // alike.
    if (std::ferror(file) != 0) {
        std::fprintf(stderr, "%s: %s\n", request.file_name.c_str(), error_text(errno).c_str());
        std::fclose(file);
        return EXIT_FILE_FAILED;
    }
    std::fclose(file);
    report_disk(request.drive, read);
    // An unread drive is accepted only if the file brings all the covered bytes; otherwise the
    // rest would not be the drive's own. The caller then sees an empty drive_sector.
    if (!disk_ok(read) && static_cast<std::size_t>(n) < covered) {
        std::fputs("Cannot read MBR\n", stderr);
        return EXIT_DISK_FAILED;
    }
    return 0;
}

int refuse_doubtful_sector_size(const Request &request)
{
    if (!sector_size_in_doubt(request.drive))
        return 0;
    std::fprintf(stderr,
                 "Drive %02X is not written while its sector size does not fit its table.\n",
                 static_cast<unsigned>(request.drive));
    return EXIT_DISK_FAILED;
}

int dry_run_ends(const Request &request, const char *declined, const ActionReport &report)
{
    std::fputs("* Nothing was written (dry run).\n", stderr);
    print_result(request, std::string(declined) + "\n", report);
    return 0;
}

std::optional<BootRecord> record_of(const std::vector<std::uint8_t> &sector, bool disk_start)
{
    if (sector.size() < SAVED_SECTOR_SIZE)
        return std::nullopt;
    return read_boot_record(ConstSectorSpan(sector.data(), SAVED_SECTOR_SIZE),
                            {.place = disk_start ? Place::disk_start : Place::anywhere});
}

int seen_through(int status)
{
    flush_standard_output();
    std::fflush(stderr);
    release_interrupts();
    return status;
}

// A length from used up to SAVED_SECTOR_SIZE gives no warning: a whole saved sector is a normal
// input even where less of it is used.
void warn_of_file_length(const Request &request, long long length, std::size_t used)
{
    if (length < static_cast<long long>(used))
        warn("%s holds only %lld bytes; the rest of sector 0 stays as the drive has it.\n",
             request.file_name.c_str(), length);
    else if (length > static_cast<long long>(SAVED_SECTOR_SIZE))
        warn("%s holds %lld bytes; only its first %d are used.\n", request.file_name.c_str(),
             length, static_cast<int>(used));
}

ActionReport sector_zero_report(const Request &request, const char *action,
                                const std::vector<std::uint8_t> &drive_sector, ConstSectorSpan mbr,
                                long n)
{
    ActionReport report{
        .action = action, .dry_run = request.dry_run, .before = record_of(drive_sector, true)};
    if (drive_sector.size() >= SAVED_SECTOR_SIZE) {
        report.mbr.emplace();
        std::copy_n(drive_sector.begin(), SAVED_SECTOR_SIZE, report.mbr->begin());
    }
    // An empty file gives nothing to tell.
    if (n != 0)
        report.file = read_boot_record(mbr, {.place = Place::disk_start});
    return report;
}
