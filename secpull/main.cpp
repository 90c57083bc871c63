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

struct Pull {
    std::string file_name = DEFAULT_OUTPUT_NAME;
    bool named = false; // the command line gave the file's name
    SectorNo sector = 0;
};

// Taken from the last word to the first.
void read_pull(int argc, char **argv, CommandLine &line, Pull &pull)
{
    const std::vector<std::string> args =
        read_positional_arguments("secpull", argc, argv, line.disk);
    switch (args.size()) {
    case 3:
        pull.file_name = args[2];
        pull.named = true;
        say("* Using filename '%s'.\n", pull.file_name.c_str());
        [[fallthrough]];
    case 2:
        read_drive_argument("secpull", args[1].c_str(), line.drive, true);
        [[fallthrough]];
    case 1: {
        // Help is never a save of sector 0.
        if (is_help_request(args[0]))
            usage();
        refuse_file_in_number_place("secpull", args[0], NumberPlace::sector);
        Scanned<std::int64_t> number = scan_decimal(args[0], std::numeric_limits<SectorNo>::min(),
                                                    std::numeric_limits<SectorNo>::max());
        if (number.status == ScanStatus::out_of_range)
            refuse_number(args[0].c_str());
        if (number.status == ScanStatus::number)
            pull.sector = number.value;
        say_lenient_reading(args[0], NumberPlace::sector, number.status, number.length,
                            "sector " + std::to_string(pull.sector));
        say("* Using sector d#%" PRId64 ".\n", pull.sector);
        break;
    }
    case 0:
        break;
    default:
        usage();
    }
}

int run(std::uint32_t drive, const Pull &pull)
{
    SectorNo sector = pull.sector;
    auto read = [sector, drive](SectorSpan buffer) {
        return report_disk(drive, read_sector(buffer, sector, drive_of(drive))) ? 0 : -1;
    };
    // Only a sector that was read gets the line, and no negative one can be.
    return pull_sector(pull.file_name, read, "Cannot read sector!\n",
                       sector_saved_line(static_cast<std::uint64_t>(sector), drive, pull.file_name),
                       {.picked_name = !pull.named});
}

constexpr OptionEntry OPTIONS[] = {DISK_OPTION, SECTOR_SIZE_OPTION};

} // namespace

int main(int argc, char **argv)
{
    Pull pull;
    return run_tool(
        {"secpull", TITLE, REVISION, SYNTAX, OPTIONS}, argc, argv,
        [&](CommandLine &line) { read_pull(argc, argv, line, pull); },
        [&](const CommandLine &line) { return run(line.drive, pull); });
}
