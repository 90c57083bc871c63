// kelmo: lists a drive's partition table, backs its MBR up to a file, writes
// it back from a file after a confirmation, and installs boot code while the
// partition table on the disk stays as it is.
#include "actions.h"

#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/options.h"
#include "cli/partitions.h"
#include "mbr/logical.h"
#include "mbr/numbers.h"
#include "partition_target.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

namespace
{

// Turns the command line into one Request and hands it to the function that carries it out. main
// gives run_tool two callbacks over that shared request: read_request fills it from the options
// table and run picks a function by its action and by whether a partition was named. The reading
// must be complete before run looks at the request, since run checks no combination of options
// itself. Conflicts between options end in usage() during the reading. A partition of 0 stands for
// no -p, which works because read_partition_option takes numbers from 1 on.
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

// These ids join an entry of OPTIONS to its case in read_request or to its row in REPAIRS. The
// link goes by id and not by position, so the two lists may be ordered differently, as they are
// now.
enum Opt {
    OPT_BACKUP,
    OPT_WRITE,
    OPT_INSTALL,
    OPT_TABLE,
    OPT_JSON,
    OPT_YES,
    OPT_DRY_RUN,
    OPT_PARTITION,
    OPT_FROM_COPY,
    OPT_TO_COPY,
    OPT_GPT_FROM_BACKUP,
    OPT_GPT_FROM_PRIMARY,
    OPT_BACKUP_ALL,
    OPT_COMPARE,
    OPT_RESTORE_ALL,
    OPT_ONLY,
    OPT_OTHER_DISK
};

// The kind sorts the options that choose what to do; those that qualify an action, such as -p, -y
// or --only, leave it at its default. read_request simply keeps the last action it meets, so which
// actions may stand together is told to read_arguments through this table.
constexpr OptionEntry OPTIONS[] = {
    {.long_name = "backup",
     .id = OPT_BACKUP,
     .short_name = 'b',
     .takes_value = true,
     .kind = OptionKind::replaceable_action,
     .by_first_letter = true,
     .synopsis = "--backup file",
     .help = "the same as -b file"},
    {.long_name = "write",
     .id = OPT_WRITE,
     .short_name = 'w',
     .takes_value = true,
     .kind = OptionKind::replaceable_action,
     .by_first_letter = true,
     .synopsis = "--write file",
     .help = "the same as -w file"},
    {.long_name = "install",
     .id = OPT_INSTALL,
     .short_name = 'i',
     .takes_value = true,
     .kind = OptionKind::replaceable_action,
     .by_first_letter = true,
     .synopsis = "--install file",
     .help = "the same as -i file"},
    {.long_name = "partition",
     .id = OPT_PARTITION,
     .short_name = 'p',
     .takes_value = true,
     .synopsis = "-p N, --partition N",
     .help = "the boot sector of partition N in place of the MBR"},
    {.long_name = "yes",
     .id = OPT_YES,
     .short_name = 'y',
     .takes_value = false,
     .synopsis = "-y, --yes",
     .help = "answer yes to the question before a write"},
    {.long_name = "dry-run",
     .id = OPT_DRY_RUN,
     .short_name = 'n',
     .takes_value = false,
     .synopsis = "-n, --dry-run",
     .help = "all of -w or -i but the write"},
    {.long_name = "table",
     .id = OPT_TABLE,
     .short_name = '\0',
     .takes_value = false,
     .kind = OptionKind::view,
     .synopsis = "--table",
     .help = "the partitions as fdisk -l shows them"},
    {.long_name = "json",
     .id = OPT_JSON,
     .short_name = '\0',
     .takes_value = false,
     .kind = OptionKind::json,
     .synopsis = "--json",
     .help = "the listing, -p N or the result of -b, -w or -i as JSON"},
    // The repairs from the copies a disk keeps of its boot records.
    {.long_name = "from-copy",
     .id = OPT_FROM_COPY,
     .short_name = '\0',
     .takes_value = false,
     .kind = OptionKind::sole_action,
     .synopsis = "--from-copy",
     .help = "with -p N: its boot sector from its file system's backup copy"},
    {.long_name = "to-copy",
     .id = OPT_TO_COPY,
     .short_name = '\0',
     .takes_value = false,
     .kind = OptionKind::sole_action,
     .synopsis = "--to-copy",
     .help = "with -p N: its file system's backup copy from its boot sector"},
    {.long_name = "gpt-from-backup",
     .id = OPT_GPT_FROM_BACKUP,
     .short_name = '\0',
     .takes_value = false,
     .kind = OptionKind::sole_action,
     .synopsis = "--gpt-from-backup",
     .help = "the primary GUID partition table rebuilt from its backup"},
    {.long_name = "gpt-from-primary",
     .id = OPT_GPT_FROM_PRIMARY,
     .short_name = '\0',
     .takes_value = false,
     .kind = OptionKind::sole_action,
     .synopsis = "--gpt-from-primary",
     .help = "the backup GUID partition table rebuilt from its primary"},
    {.long_name = "backup-all",
     .id = OPT_BACKUP_ALL,
     .short_name = '\0',
     .takes_value = true,
     .kind = OptionKind::sole_action,
     .synopsis = "--backup-all file",
     .help = "every boot record of the drive saved to a set file"},
    {.long_name = "compare",
     .id = OPT_COMPARE,
     .short_name = '\0',
     .takes_value = true,
     .kind = OptionKind::sole_action,
     .synopsis = "--compare file",
     .help = "what differs between a set file and the drive"},
    {.long_name = "restore-all",
     .id = OPT_RESTORE_ALL,
     .short_name = '\0',
     .takes_value = true,
     .kind = OptionKind::sole_action,
     .synopsis = "--restore-all file",
     .help = "what differs written back from a set file, after a question"},
    {.long_name = "only",
     .id = OPT_ONLY,
     .short_name = '\0',
     .takes_value = true,
     .synopsis = "--only what[,what...]",
     .help = "with --restore-all: mbr, boot-code, table, gpt, ebr, gap, N"},
    {.long_name = "other-disk",
     .id = OPT_OTHER_DISK,
     .short_name = '\0',
     .takes_value = false,
     .synopsis = "--other-disk",
     .help = "with --restore-all: a set saved from another disk"},
    DISK_OPTION,
    SECTOR_SIZE_OPTION,
};

// The repairs' options, for the rule of which take -p.
struct RepairOption {
    int id;
    Action action;
    const char *word;
    // There is no optional case: true makes -p N compulsory and false makes it an error.
    bool takes_partition;
};
// A repair listed here needs no case in read_request's switch, because repair_of catches its id
// first. Its action still needs a case in run.
constexpr RepairOption REPAIRS[] = {
    {OPT_FROM_COPY, Action::from_copy, "--from-copy", true},
    {OPT_TO_COPY, Action::to_copy, "--to-copy", true},
    {OPT_GPT_FROM_BACKUP, Action::gpt_from_backup, "--gpt-from-backup", false},
    {OPT_GPT_FROM_PRIMARY, Action::gpt_from_primary, "--gpt-from-primary", false},
};

// The null result is how read_request tells the other options from repairs. A found pointer leads
// into the constant table, so it stays valid after the loop that stored it.
const RepairOption *repair_of(int id)
{
    const auto *found = std::ranges::find(REPAIRS, id, &RepairOption::id);
    return found == std::end(REPAIRS) ? nullptr : found;
}

// A boot sector's repair needs its partition; a GPT's is the drive's.
void check_repair(const Request &request, const RepairOption *repair)
{
    if (repair == nullptr)
        return;
    // A partition of 0 means that -p was not given, so --from-copy alone stops here.
    if (repair->takes_partition && request.partition == 0) {
        say("kelmo: option '%s' needs -p N\n", repair->word);
        usage();
    }
    if (!repair->takes_partition && request.partition != 0) {
        say("kelmo: option '%s' rebuilds the drive's GUID partition table; it takes no -p\n",
            repair->word);
        usage();
    }
}

// --only WHAT[,WHAT...]: the words of a set's records; an empty list is no value.
SetChoice read_only_option(const std::string &text)
{
    // The given flag is set apart from the words, so that read_request can later refuse --only
    // without --restore-all whatever was listed.
    SetChoice only{.given = true};
    std::size_t at = 0;
    bool any = false;
    // The position may equal the size, where substr still yields an empty word. For "mbr," the
    // second round starts at 4, finds nothing, and moves on to 5, which ends the loop.
    while (at <= text.size()) {
        // When no comma is left, find returns npos and min turns it into the end of the text. With
        // "mbr,3" the words are [0, 3) and [4, 5), and the position then becomes 6, past the size
        // of 5.
        std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string word = text.substr(at, comma - at);
        at = comma + 1;
        // Empty words are passed over, so "mbr,,gpt" reads as two words. A value of just commas
        // leaves any false and is refused after the loop.
        if (word.empty())
            continue;
        any = true;
        // Scanned ahead of the names for the sake of the last branch; for a word such as "gpt" the
        // result goes unused. A number listed twice is stored twice.
        Scanned<std::int64_t> number = scan_decimal(word, 1, LAST_PARTITION_NUMBER);
        if (word == "mbr")
            only.mbr = true;
        else if (word == "boot-code")
            only.boot_code = true;
        else if (word == "table")
            only.table = true;
        else if (word == "gpt")
            only.gpt = true;
        else if (word == "ebr")
            only.ebr = true;
        else if (word == "gap")
            only.gap = true;
        else if (is_whole_decimal(word) && number.status == ScanStatus::number)
            only.partitions.push_back(static_cast<int>(number.value));
        else {
            // Besides unknown words, this takes numbers that did not scan within 1 to
            // LAST_PARTITION_NUMBER.
            say("kelmo: option '--only' does not know '%s'\n", word.c_str());
            usage();
        }
    }
    if (!any) {
        say("kelmo: option '--only' needs a value\n");
        usage();
    }
    return only;
}

// -p N: decimal digits, a partition as bootpull takes it: from 1 on.
int read_partition_option(const std::string &text)
{
    // Text that is not all digits gets a message of its own; digits that give no usable number go
    // to refuse_partition_number below.
    if (!is_whole_decimal(text)) {
        say("kelmo: option '-p' needs a partition number, not '%s'\n", text.c_str());
        usage();
    }
    // The upper limit is that of int, so the cast on return cannot lose anything.
    Scanned<std::int64_t> number = scan_decimal(text, 1, std::numeric_limits<int>::max());
    if (number.status != ScanStatus::number)
        refuse_partition_number(text.c_str());
    return static_cast<int>(number.value);
}

// Ends the reading through usage() at the first argument it refuses.
void read_request(int argc, char **argv, CommandLine &line, Request &request)
{
    Arguments arguments = read_arguments("kelmo", argc, argv, OPTIONS, OptionPlaces::anywhere);
    // Follows the action in force and not just any "-" seen: in "-b - -i file" the install takes
    // over and must clear it, or --json would be refused for a stream that is no longer used.
    bool to_standard_output = false;
    const RepairOption *repair = nullptr;
    for (const Option &option : arguments.options) {
        // Options about the disk are stored in line, not in the request, and must not reach the
        // switch.
        if (take_disk_option("kelmo", option, line.disk))
            continue;
        // Repairs carry no value, so the continue also keeps the file name from being overwritten
        // with an empty one.
        if (const RepairOption *r = repair_of(option.id)) {
            repair = r;
            request.action = r->action;
            continue;
        }
        // The way out of a case matters: break goes on to store the option's value as the file
        // name, while continue skips that. An option whose value is not a file, such as -p or
        // --only, therefore has to use continue.
        switch (option.id) {
        case OPT_BACKUP:
            request.action = Action::backup;
            to_standard_output = option.value == "-";
            break;
        case OPT_WRITE:
            request.action = Action::write;
            to_standard_output = false;
            break;
        case OPT_INSTALL:
            request.action = Action::install;
            to_standard_output = false;
            break;
        case OPT_BACKUP_ALL:
            request.action = Action::backup_all;
            to_standard_output = option.value == "-";
            break;
        case OPT_COMPARE:
            request.action = Action::compare;
            break;
        case OPT_RESTORE_ALL:
            request.action = Action::restore_all;
            break;
        case OPT_ONLY:
            // The reader starts from a fresh choice and the result is assigned, so a second --only
            // would replace the first and not add to it.
            request.only = read_only_option(option.value);
            continue;
        case OPT_OTHER_DISK:
            request.other_disk = true;
            continue;
        case OPT_TABLE:
            request.action = Action::table;
            // Drops a --json that came earlier in the line; one that comes later sets the flag
            // again.
            request.json = false;
            continue;
        case OPT_JSON:
            request.json = true;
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
        // Reached by the cases that break, which are those whose value names a file.
        request.file_name = option.value;
    }
    // --json alone is the listing's document, else the action's.
    if (request.json && request.action == Action::list)
        request.action = Action::json;
    for (const std::string &word : arguments.positional)
        read_drive_argument("kelmo", word.c_str(), line.drive, false);
    // run is given the request alone, so the drive has to be copied out of the command line here.
    request.drive = line.drive;
    end_if_refused(arguments);
    if (request.action == Action::table && request.partition != 0) {
        say("kelmo: option '--table' shows every partition; it takes no -p\n");
        usage();
    }
    check_repair(request, repair);
    // These actions cover the whole drive, so a partition number has nothing to select; for a
    // restore, the choice is made with --only.
    const bool set_action = request.action == Action::backup_all ||
                            request.action == Action::compare ||
                            request.action == Action::restore_all;
    if (set_action && request.partition != 0) {
        say("kelmo: a set holds every boot record of the drive; it takes no -p\n");
        usage();
    }
    // Tested after the loop over the options, since --restore-all may stand behind --only or
    // --other-disk on the command line.
    for (const auto &[given, word] :
         {std::pair{request.only.given, "--only"}, std::pair{request.other_disk, "--other-disk"}})
        if (given && request.action != Action::restore_all) {
            say("kelmo: option '%s' goes with --restore-all\n", word);
            usage();
        }
    // The sector and the document would share one stream.
    if (request.json && to_standard_output) {
        // The flag is raised by -b and --backup-all alone, so the action is enough to tell which
        // of the two words to name.
        say("kelmo: option '--json' needs standard output for its document; it takes no %s -\n",
            request.action == Action::backup ? "-b" : "--backup-all");
        usage();
    }
}

// With -p, five of the actions go to the function for a boot sector in place of the one for the
// drive. The others either refuse -p while the request is read or, like the boot sector copies,
// require it, so they need no such choice. The result of the chosen function is passed on as it
// is.
int run(const Request &request)
{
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
    // One function serves both directions and reads the direction from request.action.
    case Action::from_copy:
    case Action::to_copy:
        return copy_boot_sectors(request);
    case Action::gpt_from_backup:
    case Action::gpt_from_primary:
        return rebuild_gpt(request);
    case Action::backup_all:
        return backup_all(request);
    case Action::compare:
        return compare_set(request);
    case Action::restore_all:
        return restore_all(request);
    }
    // Each case above returns, so this is met only by an action that has no case.
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Both callbacks hold this by reference, so it has to live until run_tool returns. The second
    // one ignores its CommandLine because read_request has already copied the drive.
    Request request;
    return run_tool(
        {"kelmo", TITLE, REVISION, SYNTAX, OPTIONS}, argc, argv,
        [&](CommandLine &line) { read_request(argc, argv, line, request); },
        [&](const CommandLine &) { return run(request); });
}
