// What kelmo's writes read and say before their question.
#include "write_input.h"
#include "report.h"
#include "write_sequence.h"

#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/warnings.h"
#include "device/sector_io.h"
#include "files/error_text.h"
#include "files/input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace
{

// How far the length of sector 0's file is counted.
constexpr std::uint64_t MAX_COUNTED_LENGTH = 1 << 20;

// Takes the error as a value because closing the stream may alter errno before the message is
// made. Returns the status so that callers can pass it straight on.
int file_failed(const std::string &name, int error)
{
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error_text(error).c_str());
    return EXIT_FILE_FAILED;
}

} // namespace

// Reads into a buffer that grows as needed, trims it to what came, then settles the length. After
// a read error `file` may already be partly filled, so callers must go by the status.
int read_write_file(const std::string &name, std::size_t wanted,
                    std::optional<std::uint64_t> counted_to, WriteFile &file)
{
    std::FILE *input = nullptr;
    if (open_file_to_read(name.c_str(), input) != FileStatus::ok)
        return file_failed(name, errno);
    // No more room than a regular file's length, or than a stream gives so far.
    const std::optional<std::uint64_t> length = regular_file_length(input);
    const std::size_t room =
        length ? static_cast<std::size_t>(std::min<std::uint64_t>(wanted, *length))
               : std::min<std::size_t>(wanted, MAX_COUNTED_LENGTH);
    std::size_t n = 0;
    file.bytes.resize(room);
    // Goes on only while the buffer was filled to the brim and more is wanted. With 512 wanted and
    // a room of 100, a full first read grows it to 201, and a read that then gives nothing ends
    // the loop at n = 100. The + 1 lets a room of 0 grow, so a file that states length 0 but has
    // content is still read.
    while ((n = n + std::fread(file.bytes.data() + n, 1, file.bytes.size() - n, input)) ==
               file.bytes.size() &&
           n < wanted && std::ferror(input) == 0 && std::feof(input) == 0)
        file.bytes.resize(std::min(wanted, 2 * n + 1));
    // Saved before fclose, which may change errno.
    int read_error = std::ferror(input) != 0 ? errno : 0;
    // Drops the unfilled tail; its zeros would otherwise pass for file content and be laid over
    // the drive's bytes.
    file.bytes.resize(n);
    file.length = static_cast<long long>(n);
    if (const std::optional<std::uint64_t> size = length) {
        file.length = static_cast<long long>(std::min(*size, counted_to.value_or(*size)));
    } else if (counted_to && read_error == 0 && n == wanted) {
        // A pipe or a device tells its length only by its end, if it has one.
        char rest[4096];
        // Reached only when all wanted bytes came, as a shorter read has already met the end. The
        // rest is read and thrown away in blocks, so the count may pass the limit by less than one
        // block of 4096.
        std::size_t more = 0;
        while (static_cast<std::uint64_t>(file.length) < *counted_to &&
               (more = std::fread(rest, 1, sizeof rest, input)) != 0)
            file.length += static_cast<long long>(more);
        if (std::ferror(input) != 0)
            read_error = errno;
    }
    std::fclose(input);
    if (read_error != 0)
        return file_failed(name, read_error);
    return 0;
}

int read_sector_zero_input(const Request &request, std::size_t covered, SectorZeroInput &input)
{
    WriteFile file;
    if (int status =
            read_write_file(request.file_name, SAVED_SECTOR_SIZE, MAX_COUNTED_LENGTH, file);
        status != 0)
        return status;
    DiskResult read = read_logical_sector_zero(input.drive, drive_of(request.drive));
    // The drive's bytes go in first and the file's are laid over them below: a file of 440 bytes
    // replaces bytes 0 to 439 and leaves 440 to 511 as the drive has them. A failed read leaves
    // zeros there, and the cleared vector tells callers so.
    if (disk_ok(read))
        std::copy_n(input.drive.begin(), input.mbr.size(), input.mbr.begin());
    else
        input.drive.clear();
    std::ranges::copy(file.bytes, input.mbr.begin());
    input.n = static_cast<long>(file.bytes.size());
    input.length = file.length;
    report_disk(request.drive, read);
    // With 512 covered, a file of 511 bytes is refused when the drive is unreadable, since the
    // last byte would be a made-up zero; one of 512 goes on.
    if (!disk_ok(read) && file.bytes.size() < covered) {
        std::fputs("Cannot read MBR\n", stderr);
        return EXIT_DISK_FAILED;
    }
    return 0;
}

// The two limits differ when `used` is below 512. With 440 used, a file of 300 bytes is short, 440
// to 512 pass in silence, and 513 is long.
void warn_of_file_length(const Request &request, long long length, std::size_t used)
{
    if (length < static_cast<long long>(used))
        warn(WarningId::file_short,
             "%s holds only %lld bytes; the rest of sector 0 stays as the drive has it.\n",
             request.file_name.c_str(), length);
    else if (length > static_cast<long long>(SAVED_SECTOR_SIZE))
        warn(WarningId::file_long, "%s holds %lld bytes; only its first %d are used.\n",
             request.file_name.c_str(), length, static_cast<int>(used));
}

ActionReport sector_zero_report(const Request &request, const char *action,
                                const std::vector<std::uint8_t> &drive_sector, ConstSectorSpan mbr,
                                long n)
{
    ActionReport report{.action = action,
                        .dry_run = request.dry_run,
                        .before = record_of(drive_sector, Place::disk_start)};
    // `report.mbr` takes the sector as the drive had it, not the one to be written. With an
    // unreadable drive it stays unset, like `before`.
    if (drive_sector.size() >= SAVED_SECTOR_SIZE) {
        report.mbr.emplace();
        std::copy_n(drive_sector.begin(), SAVED_SECTOR_SIZE, report.mbr->begin());
    }
    // An empty file gives nothing to tell.
    if (n != 0)
        report.file = read_boot_record(mbr, {.place = Place::disk_start});
    return report;
}
