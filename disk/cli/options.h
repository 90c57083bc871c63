// The command line of every tool: options as getopt users expect them beside
// the positional forms the tools always took. Refusals print their line and
// end the run through usage().
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct OptionEntry {
    const char *long_name; // without the leading "--"; nullptr when there is none
    int id;                // the tool's own
    char short_name;       // '\0' when there is none
    bool takes_value;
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
    // Options anywhere; a short option is "-" and its first letter (kelmo's
    // "-backup FILE" is "-b FILE") and takes the next argument, never an
    // attached value; any other word that starts with "-" is an unknown option.
    anywhere,
    // Only the listed words before the first positional argument; anything
    // else is the first positional argument ("-1" stays a number).
    leading,
};

// Reads argv[1..argc) against the known options: "--NAME VALUE", "--NAME=VALUE", "-X VALUE",
// and "--" to end the options, up to the first unknown option or missing
// value ("TOOL: unknown option 'WORD'", "TOOL: option 'WORD' needs a value").
Arguments read_arguments(const char *tool, int argc, char **argv,
                         std::span<const OptionEntry> known, OptionPlaces places);

// Prints the refusal, if any, and ends the run through usage(); the tool
// calls it once the positional words before it have said what they say.
void end_if_refused(const Arguments &arguments);

// The options of every tool that name the disk: -d PATH / --disk PATH and
// --sector-size N, with ids of their own beside a tool's.
inline constexpr int OPT_DISK = 1000;
inline constexpr int OPT_SECTOR_SIZE = 1001;
inline constexpr OptionEntry DISK_OPTION = {"disk", OPT_DISK, 'd', true};
inline constexpr OptionEntry SECTOR_SIZE_OPTION = {"sector-size", OPT_SECTOR_SIZE, '\0', true};

struct DiskChoice {
    std::string path;              // empty: the map, or the machine's own drives
    std::uint32_t sector_size = 0; // declared; 0 when none was
};

// Takes an OPT_DISK or OPT_SECTOR_SIZE option (false for any other). A
// sector size that is no power of two from 512 to 65536 ends the run
// through usage().
bool take_disk_option(const char *tool, const Option &option, DiskChoice &choice);

// The command line of a tool whose arguments go by their place (bootpull,
// secpull): the disk options before them, "--", then the words.
std::vector<std::string> read_positional_arguments(const char *tool, int argc, char **argv,
                                                   DiskChoice &disk);

// Once the drive number is known: the disk named behind it as the run's only
// drive, or else the device map of KELMO_DEVICE_MAP (0, or the status of a map
// that cannot be taken). A sector size without a disk ends the run through
// usage().
int use_disk_choice(const char *tool, const DiskChoice &choice, std::uint32_t drive_value);
