// secpull: saves one sector of a drive, named by its absolute number, to a file.
#include "cli/boot_records.h"
#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/options.h"
#include "cli/pull.h"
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

// What read_pull gets from the command line and run works on. The sector stays 0 when no number is
// given, so a bare call takes the drive's first sector.
struct Pull {
    PullWords words;
    SectorNo sector = 0;
};

// Fills pull in two steps: the words as they stand, then the number read out of its word. Without
// a number it returns early, and the "* Using sector" line is not said.
void read_pull(int argc, char **argv, CommandLine &line, Pull &pull)
{
    pull.words = read_pull_words("secpull", argc, argv, line, false);
    if (!pull.words.number)
        return;
    const std::string &word = *pull.words.number;
    refuse_file_in_number_place("secpull", word, NumberPlace::sector);
    // Scanned over the whole signed range, so a negative number is kept as it is and left for run
    // to deal with.
    Scanned<std::int64_t> number = scan_decimal(word, std::numeric_limits<SectorNo>::min(),
                                                std::numeric_limits<SectorNo>::max());
    if (number.status == ScanStatus::out_of_range)
        refuse_number(word.c_str());
    // Any other status leaves the sector at 0, and say_lenient_reading is then given the sector
    // really used.
    if (number.status == ScanStatus::number)
        pull.sector = number.value;
    say_lenient_reading(word, NumberPlace::sector, number.status, number.length,
                        "sector " + std::to_string(pull.sector));
    say("* Using sector d#%" PRId64 ".\n", pull.sector);
}

// The record is filled by the read callback while pull_sector runs, so it may be used only after a
// status of 0.
int run(std::uint32_t drive, const Pull &pull)
{
    SectorNo sector = pull.sector;
    BootRecord record;
    auto alone = [sector, drive](SectorSpan buffer) {
        return read_sector(buffer, sector, drive_of(drive));
    };
    auto read = [&](SectorSpan buffer) {
        // A negative sector is no place to read a span from.
        if (sector < 0) {
            if (!report_disk(drive, alone(buffer)))
                return -1;
            record = read_boot_record(buffer);
            return 0;
        }
        // The cast holds because negative sectors have returned above. Only sector 0 is judged as
        // the start of a disk.
        return read_judged_sector(drive, static_cast<std::uint64_t>(sector), std::nullopt,
                                  sector == 0 ? Place::disk_start : Place::anywhere, alone, buffer,
                                  record);
    };
    // Only a sector that was read gets the line, and no negative one can be.
    int status = pull_sector(
        pull.words.file_name, read, "Cannot read sector!\n",
        sector_saved_line(static_cast<std::uint64_t>(sector), drive, pull.words.file_name),
        {.picked_name = !pull.words.named});
    if (status == 0)
        say_saved(record);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    Pull pull;
    // Both callbacks share pull by reference: the first fills it and the second passes it to run.
    return run_tool(
        {"secpull", TITLE, REVISION, SYNTAX, PLACED_WORD_OPTIONS}, argc, argv,
        [&](CommandLine &line) { read_pull(argc, argv, line, pull); },
        [&](const CommandLine &line) { return run(line.drive, pull); });
}
