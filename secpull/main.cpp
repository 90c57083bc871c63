// secpull: saves one sector of a drive, named by its absolute number, to a file.
#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/options.h"
#include "cli/save.h"
#include "device/sector_io.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace
{

constexpr const char *TITLE = "[tarvo's MBR utility] ";
constexpr const char *REVISION = "$Revision: 1.1 $";
constexpr const char *SYNTAX[] = {
    "syntax: %s [SecNo [DriveNo [file=abs.sec]]]\n",
    "        DriveNo: BIOS drive No. in Hex. 1st floppy=0, default=HD1=80\n",
};

int run(int argc, char **argv)
{
    DiskChoice disk;
    const std::vector<std::string> args = read_positional_arguments("secpull", argc, argv, disk);

    std::string file_name = DEFAULT_OUTPUT_NAME;
    std::uint32_t drive = DEFAULT_DRIVE;
    SectorNo sector = 0;

    // Taken from the last argument to the first.
    switch (args.size()) {
    case 3:
        file_name = args[2];
        std::fprintf(stderr, "* Using filename '%s'.\n", file_name.c_str());
        [[fallthrough]];
    case 2:
        read_drive_argument(args[1].c_str(), drive);
        [[fallthrough]];
    case 1: {
        // Help is never a save of sector 0.
        if (is_help_request(args[0]))
            usage();
        Scanned<std::int64_t> number = scan_decimal(args[0], std::numeric_limits<SectorNo>::min(),
                                                    std::numeric_limits<SectorNo>::max());
        if (number.status == ScanStatus::out_of_range)
            refuse_number(args[0].c_str());
        if (number.status == ScanStatus::number)
            sector = number.value;
        std::fprintf(stderr, "* Using sector d#%" PRId64 ".\n", sector);
        break;
    }
    case 0:
        break;
    default:
        usage();
    }

    if (int status = use_disk_choice("secpull", disk, drive); status != 0)
        return status;
    auto read = [sector, drive](SectorSpan buffer) {
        return report_disk(drive, read_sector(buffer, sector, drive_of(drive))) ? 0 : -1;
    };
    // Only a sector that was read gets the line, and no negative one can be.
    return pull_sector(file_name, read, "Cannot read sector!\n",
                       sector_saved_line(static_cast<std::uint64_t>(sector), drive, file_name),
                       {.picked_name = args.size() < 3});
}

} // namespace

int main(int argc, char **argv)
{
    return run_tool({"secpull", TITLE, REVISION, SYNTAX}, argc, argv, run);
}
