// The command line of every tool: options as getopt users expect them beside
// the positional forms the tools always took. Refusals print their line and
// end the run through usage().
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// What an option does to the run, for the rule of which ones go together.
enum class OptionKind {
    setting, // how the run goes (-p, -y, -n, --disk): goes with anything
    view,    // a view of the drive in place of the listing (--table)
    json,    // the listing, a boot sector or an action's result as a JSON document
    // -b, -w, -i, the actions of the tool's first version: a later one of
    // them replaces an earlier one
    replaceable_action,
    sole_action, // any action added since: never beside another action
};

struct OptionEntry {
    const char *long_name; // without the leading "--"; nullptr when there is none
    int id;                // the tool's own
    char short_name;       // '\0' when there is none
    bool takes_value;
    OptionKind kind = OptionKind::setting;
    // The first release's short options are "-" and their first letter
    // ("-backup FILE" is "-b FILE"); later ones are exactly "-" and the letter.
    bool by_first_letter = false;
    // Its line in --help ("-p N, --partition N" and what it does); none without.
    const char *synopsis = nullptr;
    const char *help = nullptr;
};

struct Option {
    int id;
    std::string value;
};

struct Arguments {
    std::vector<Option> options; // in the order given
    std::vector<std::string> positional;
    // The line of a refused word ("TOOL: unknown option 'WORD'"), empty when
    // none was; the positional words before it are those read so far.
    std::string refusal;
};

enum class OptionPlaces {
    // Every word that starts with "-" is an option; one that is none of the
    // list is an unknown option.
    anywhere,
    // The options of the list anywhere, and any other word that starts with
    // "--" is an unknown option; other words that start with a single "-" are
    // positional ("-1" stays a number, "-h" a request for help).
    beside_numbers,
};

// Reads argv[1..argc) against the known options: "--NAME VALUE",
// "--NAME=VALUE", "-X VALUE", and "--" to end the options, up to the first
// word refused: an unknown option, a missing or empty value ("TOOL: option
// 'WORD' needs a value"), or options that do not go together ("TOOL: options
// 'A' and 'B' cannot be combined": a view beside another view, --json or an
// action; an action of a later release beside any other action).
Arguments read_arguments(const char *tool, int argc, char **argv,
                         std::span<const OptionEntry> known, OptionPlaces places);

// Prints the refusal, if any, and ends the run through usage(); the tool
// calls it once the positional words before it have said what they say.
void end_if_refused(const Arguments &arguments);

// The options of every tool that name the disk: -d PATH / --disk PATH and
// --sector-size N, with ids of their own beside a tool's.
inline constexpr int OPT_DISK = 1000;
inline constexpr int OPT_SECTOR_SIZE = 1001;
inline constexpr OptionEntry DISK_OPTION = {.long_name = "disk",
                                            .id = OPT_DISK,
                                            .short_name = 'd',
                                            .takes_value = true,
                                            .synopsis = "-d path, --disk path",
                                            .help = "the disk or image file behind DriveNo"};
inline constexpr OptionEntry SECTOR_SIZE_OPTION = {.long_name = "sector-size",
                                                   .id = OPT_SECTOR_SIZE,
                                                   .short_name = '\0',
                                                   .takes_value = true,
                                                   .synopsis = "--sector-size N",
                                                   .help =
                                                       "its logical sector size (512 to 65536)"};

struct DiskChoice {
    std::string path;              // empty: the map, or the machine's own drives
    std::uint32_t sector_size = 0; // declared; 0 when none was
};

// Takes an OPT_DISK or OPT_SECTOR_SIZE option (false for any other). A
// sector size that is no power of two from 512 to 65536 ends the run
// through usage().
bool take_disk_option(const char *tool, const Option &option, DiskChoice &choice);

// The options of a tool whose arguments go by their place (bootpull, secpull).
inline constexpr OptionEntry PLACED_WORD_OPTIONS[] = {DISK_OPTION, SECTOR_SIZE_OPTION};

// The command line of such a tool: the disk options anywhere, "--", and the
// words in their order.
std::vector<std::string> read_positional_arguments(const char *tool, int argc, char **argv,
                                                   DiskChoice &disk);

// A sector size without a disk ends the run through usage().
void check_disk_choice(const char *tool, const DiskChoice &choice);

// Once the command line is read: the disk named behind the drive as the
// run's only drive, or else the device map of KELMO_DEVICE_MAP. Prints
// nothing: the line of a map that cannot be taken, or empty.
std::string take_disk_choice(const DiskChoice &choice, std::uint32_t drive_number);
