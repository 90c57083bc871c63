// What kelmo's writes share: the file and the drive's sector read before a
// write, and the end of a run that wrote.
#include "actions.h"

#include "cli/disk_report.h"
#include "cli/frame.h"
#include "device/sector_io.h"
#include "files/error_text.h"
#include "files/input_file.h"
#include "files/interrupts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

int read_drive_and_file(const Request &request, SectorSpan mbr,
                        std::vector<std::uint8_t> &drive_sector, std::size_t covered, long &n)
{
    std::FILE *file = nullptr;
    if (open_file_to_read(request.file_name.c_str(), file) != FileStatus::ok) {
        std::fprintf(stderr, "%s: %s\n", request.file_name.c_str(), error_text(errno).c_str());
        return EXIT_FILE_FAILED;
    }
    DiskResult read = read_logical_sector_zero(drive_sector, drive_of(request.drive));
    if (disk_ok(read))
        std::copy_n(drive_sector.begin(), mbr.size(), mbr.begin());
    else
        drive_sector.clear();
    n = static_cast<long>(std::fread(mbr.data(), 1, mbr.size(), file));
    if (std::ferror(file) != 0) {
        std::fprintf(stderr, "%s: %s\n", request.file_name.c_str(), error_text(errno).c_str());
        std::fclose(file);
        return EXIT_FILE_FAILED;
    }
    std::fclose(file);
    report_disk(request.drive, read);
    if (!disk_ok(read) && static_cast<std::size_t>(n) < covered) {
        std::fputs("Cannot read MBR\n", stderr);
        return EXIT_DISK_FAILED;
    }
    return 0;
}

int seen_through(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    release_interrupts();
    return status;
}
