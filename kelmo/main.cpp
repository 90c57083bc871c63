// kelmo: lists a drive's partition table, backs its MBR up to a file, writes
// it back from a file after a confirmation, and installs boot code while the
// partition table on the disk stays as it is.
#include "actions.h"

#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/options.h"

#include <cstdio>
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

enum Opt { OPT_BACKUP, OPT_WRITE, OPT_INSTALL };

constexpr OptionSpec OPTIONS[] = {
    {'b', "backup", true, OPT_BACKUP},
    {'w', "write", true, OPT_WRITE},
    {'i', "install", true, OPT_INSTALL},
};

// Ends the run through usage() at the first argument it refuses.
Request read_request(int argc, char **argv)
{
    Arguments arguments = read_arguments("kelmo", argc, argv, OPTIONS, OptionPlaces::anywhere);
    Request request;
    for (const Option &option : arguments.options) {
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
        }
        request.file_name = option.value;
    }
    for (const std::string &word : arguments.positional) {
        if (word.empty() || word[0] < '0' || word[0] > '9')
            usage();
        read_drive_argument(word.c_str(), request.drive);
    }
    end_if_refused(arguments);
    return request;
}

int run(int argc, char **argv)
{
    Request request = read_request(argc, argv);
    if (int status = use_device_map(); status != 0)
        return status;
    switch (request.action) {
    case Action::list:
        return list_partitions(request);
    case Action::backup:
        return backup_mbr(request);
    case Action::write:
        return write_mbr_from_file(request);
    case Action::install:
        return install_from_file(request);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return run_tool({"kelmo", TITLE, REVISION, SYNTAX}, argc, argv, run);
}
