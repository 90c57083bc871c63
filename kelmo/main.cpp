// kelmo: lists a drive's partition table, backs its MBR up to a file, writes
// it back from a file after a confirmation, and installs boot code while the
// partition table on the disk stays as it is.
#include "actions.h"

#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/options.h"
#include "files/input_file.h"
#include "mbr/numbers.h"
#include "partition_target.h"

#include <cstdio>
#include <limits>
#include <string>

namespace
{

constexpr const char *TITLE = "[tarvo's MBR utility] ";
constexpr const char *REVISION = "$Revision: 1.4 $";
constexpr const char *SYNTAX[] = {
    "syntax: %s [-b file|-w file|-i file] [DriveNo]\n",
    "        DriveNo: BIOS drive No. in Hex. 1st floppy=0, default=HD1=80\n"
    "        -b file: Backup your MBR to file\n"
    "        -w file: Write your MBR from backup file\n"
    "        -i file: Install your bootcode in file without\n"
    "                 changing your partition table info\n",
};

enum Opt {
    OPT_BACKUP,
    OPT_WRITE,
    OPT_INSTALL,
    OPT_TABLE,
    OPT_JSON,
    OPT_YES,
    OPT_DRY_RUN,
    OPT_PARTITION
};

constexpr OptionEntry OPTIONS[] = {
    {"backup", OPT_BACKUP, 'b', true},
    {"write", OPT_WRITE, 'w', true},
    {"install", OPT_INSTALL, 'i', true},
    {"yes", OPT_YES, 'y', false},
    {"dry-run", OPT_DRY_RUN, 'n', false},
    {"partition", OPT_PARTITION, 'p', true},
    {"table", OPT_TABLE, '\0', false},
    {"json", OPT_JSON, '\0', false},
    DISK_OPTION,
    SECTOR_SIZE_OPTION,
};

// -p N as bootpull reads its partition number: from 1 on.
int read_partition_option(const std::string &text)
{
    Scanned<std::int64_t> number = scan_decimal(text, 1, std::numeric_limits<int>::max());
    if (number.status != ScanStatus::number)
        refuse_partition_number(text.c_str());
    return static_cast<int>(number.value);
}

// A first word that names a file is most likely an image meant as the disk.
void hint_at_disk(const std::string &word)
{
    if (file_id_of(word.c_str()).known)
        std::fprintf(stderr, "kelmo: '%s' is no drive number; name a disk or image with --disk\n",
                     word.c_str());
}

// Ends the run through usage() at the first argument it refuses.
Request read_request(int argc, char **argv, DiskChoice &disk)
{
    Arguments arguments = read_arguments("kelmo", argc, argv, OPTIONS, OptionPlaces::anywhere);
    Request request;
    for (const Option &option : arguments.options) {
        if (take_disk_option("kelmo", option, disk))
            continue;
        switch (option.id) {
        case OPT_BACKUP:
            request.action = Action::backup;
            break;
        case OPT_WRITE:
            request.action = Action::write;
            break;
        case OPT_INSTALL:
            request.action = Action::install;
            break;
        case OPT_TABLE:
            request.action = Action::table;
            request.json = false;
            continue;
        case OPT_JSON:
            request.json = true;
            if (request.action == Action::list || request.action == Action::table)
                request.action = Action::json;
            continue;
        case OPT_YES:
            request.yes = true;
            continue;
        case OPT_DRY_RUN:
            request.dry_run = true;
            continue;
        case OPT_PARTITION:
            request.partition = read_partition_option(option.value);
            continue;
        }
        request.file_name = option.value;
    }
    for (std::size_t i = 0; i < arguments.positional.size(); ++i) {
        const std::string &word = arguments.positional[i];
        if (word.empty() || word[0] < '0' || word[0] > '9') {
            if (i == 0)
                hint_at_disk(word);
            usage();
        }
        read_drive_argument(word.c_str(), request.drive);
    }
    end_if_refused(arguments);
    if (request.action == Action::table && request.partition != 0) {
        std::fputs("kelmo: option '--table' shows every partition; it takes no -p\n", stderr);
        usage();
    }
    return request;
}

int run(int argc, char **argv)
{
    DiskChoice disk;
    Request request = read_request(argc, argv, disk);
    if (int status = use_disk_choice("kelmo", disk, request.drive); status != 0)
        return status;
    bool partition = request.partition != 0;
    switch (request.action) {
    case Action::list:
        return partition ? show_boot_sector(request) : list_partitions(request);
    case Action::table:
        return show_table(request);
    case Action::json:
        return partition ? show_boot_sector(request) : show_json(request);
    case Action::backup:
        return partition ? backup_boot_sector(request) : backup_mbr(request);
    case Action::write:
        return partition ? write_boot_sector(request) : write_mbr_from_file(request);
    case Action::install:
        return partition ? install_boot_sector(request) : install_from_file(request);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return run_tool({"kelmo", TITLE, REVISION, SYNTAX}, argc, argv, run);
}
