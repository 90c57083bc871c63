// bootpull: saves the boot sector of one partition (primary, logical, a
// subpartition or of a GUID partition table) to a file, named after the
// partition's type when the type-name file knows it.
#include "cli/boot_records.h"
#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/options.h"
#include "cli/partitions.h"
#include "cli/pull.h"
#include "cli/save.h"
#include "cli/warnings.h"
#include "device/raw_device.h"
#include "device/sector_io.h"
#include "files/plain_names.h"
#include "files/type_name_file.h"
#include "mbr/gpt.h"
#include "mbr/logical.h"
#include "mbr/mbr.h"
#include "mbr/partition_types.h"
#include "mbr/subpartitions.h"
#include "mbr/text.h"
#include "mbr/type_names.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace
{

// This text and the revision keyword reach run_tool through main; the banner shows only the number
// taken out of the keyword, here 1.2.
constexpr const char *TITLE = "[tarvo's MBR utility: Bootpull] ";
constexpr const char *REVISION = "$Revision: 1.2 $";
// Only the first text has its %s replaced by the program name. All of them are then written with
// fputs, so a percent sign in a later text would print as it stands.
constexpr const char *SYNTAX[] = {
    "syntax: %s Partition(1..4) [DriveNo [file=abs.sec]]\n",
    "        DriveNo: BIOS drive No. in Hex. 1st floppy=0, default=HD1=80\n",
    "        You may also get 'kelmo.os' to generate default file names\n"
    "        according to your file system type.\n"
    "\n"
    "Intro:  This program reads specified partition boot sector and then\n"
    "        save it to a (specified) file. You may copy the file to your \n"
    "        root directory (eg: C:\\), edit NTLDR's boot.ini by adding\n"
    "        entries like this:\n"
    "        C:\\FreeBSD.sec=\"FreeBSD 4.7 Release\"\n",
};

// The partition word as the tool's first version read it: a number up to
// its first other character, 0 without one.
int read_partition_number(const std::string &text)
{
    refuse_file_in_number_place("bootpull", text, NumberPlace::partition);
    Scanned<std::int64_t> number =
        scan_decimal(text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (number.status == ScanStatus::out_of_range)
        refuse_number(text.c_str());
    int partition = number.status == ScanStatus::number ? static_cast<int>(number.value) : 0;
    say_lenient_reading(text, NumberPlace::partition, number.status, number.length,
                        "partition " + std::to_string(partition));
    say("* Using partition #%d.\n", partition);
    if (partition < 1)
        refuse_partition_number(text.c_str());
    return partition;
}

// Names the output after the partition's type, when the type has a name.
void name_after_type(const std::string &type, bool automatic, std::string &file_name)
{
    if (type.empty())
        return;
    // kelmo.os may come from any directory: its text reaches the terminal escaped.
    std::fprintf(stderr, "* Found system id: '%s'", escaped_text(type).c_str());
    // A type-name file must never send the output outside the current directory,
    // to a device or to a name too long for a file.
    bool usable = is_plain_file_name(type) && is_plain_file_name(type + ".sec");
    if (automatic && usable) {
        file_name = type + ".sec";
        std::fprintf(stderr, ", use as filename: '%s'.", escaped_text(file_name).c_str());
    }
    std::fputs("\n", stderr);
    if (automatic && !usable)
        warn(WarningId::type_name_not_plain,
             "Type name '%s' is not a plain file name; using '%s'.\n", escaped_text(type).c_str(),
             file_name.c_str());
}

struct Pull {
    PullWords words;
    bool automatic = true; // the name is the tool's own choice
    int partition = 0;
};

void read_pull(int argc, char **argv, CommandLine &line, Pull &pull)
{
    pull.words = read_pull_words("bootpull", argc, argv, line, true);
    pull.automatic = !pull.words.named;
    pull.partition = read_partition_number(*pull.words.number);
}

int run(std::uint32_t drive, Pull &pull)
{
    int partition = pull.partition;
    std::string &file_name = pull.words.file_name;
    bool automatic = pull.automatic;
    load_type_name_table();

    Sector mbr{};
    NumberedPartition found;
    if (int status = read_numbered_partition(drive, partition, *pull.words.number, mbr, found);
        status != 0)
        return status;
    name_after_type(found.type, automatic, file_name);
    std::uint64_t first = found.first;

    BootRecord record;
    auto read = [&](SectorSpan boot_sector) {
        std::fprintf(stderr, "Reading: sector d#%" PRIu64 "\n", first);
        if (read_judged_sector(
                drive, first, found.sectors, place_of(found),
                [&](SectorSpan alone) { return read_sector_at(alone, first, drive_of(drive)); },
                boot_sector, record) != 0)
            return -1;
        warn_of_boot_sector(found, partition, drive, boot_sector, record);
        return 0;
    };
    int status = pull_sector(
        file_name, read, "Cannot read sector!\n",
        sector_saved_line(first, drive, automatic ? escaped_text(file_name) : file_name),
        {.picked_name = automatic});
    if (status == 0)
        say_saved(record);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    Pull pull;
    return run_tool(
        {"bootpull", TITLE, REVISION, SYNTAX, PLACED_WORD_OPTIONS}, argc, argv,
        [&](CommandLine &line) { read_pull(argc, argv, line, pull); },
        [&](const CommandLine &line) { return run(line.drive, pull); });
}
