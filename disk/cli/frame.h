// What every tool shares around its action: the start and end of a run, the
// banner, the syntax text that ends a refused run, the drive argument and the
// exit statuses. Functions here print; those that may end the run say so.
#pragma once

#include "cli/options.h"
#include "mbr/numbers.h"
#include "mbr/sector.h"

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

inline constexpr int EXIT_REFUSED = -1;    // the command line was refused
inline constexpr int EXIT_FILE_FAILED = 1; // a file named for the action failed
inline constexpr int EXIT_DISK_FAILED = 2; // a disk transfer failed

inline constexpr const char *DEFAULT_OUTPUT_NAME = "abs.sec";

// What a tool is called and says of itself.
struct ToolText {
    const char *name;                     // the tool's own name, whatever it was invoked as
    const char *title;                    // the banner's title
    const char *revision_keyword;         // "$Revision: 1.4 $"
    std::span<const char *const> syntax;  // the first text is formatted with the program name
    std::span<const OptionEntry> options; // those with a synopsis get their line in --help
};

// What a command line names, as far as it was read (also when it was
// refused): the drive, and the disk or map behind it.
struct CommandLine {
    std::uint32_t drive = DEFAULT_DRIVE;
    DiskChoice disk;
};

// The whole run of a tool: guards the standard streams and answers "--help"
// and "--version" as the only argument (the syntax text, every later option
// and the manual page to see, or the tool's name and package version and
// then the banner, on standard output; status 0). Else `read` reads the
// command line into `line` without a word: what it says is kept, and a
// refusal through usage() ends the reading. The disk it names is taken;
// when standard output or standard error is that disk, the run ends with
// EXIT_DISK_FAILED and nothing on that stream. Then the banner and what the
// reading said; a refused command line ends with the syntax text, a device
// map that cannot be taken with its line. Else `act` runs on the line; the
// status is its own once standard output is flushed (EXIT_FILE_FAILED when
// what went there could not be written).
int run_tool(const ToolText &tool, int argc, char **argv,
             const std::function<void(CommandLine &line)> &read,
             const std::function<int(const CommandLine &line)> &act);

// Flushes standard output, so that what went there comes before what follows
// elsewhere. The reason of the run's first failed write there is kept for the
// end of the run, which reports it.
void flush_standard_output();

// "1.4" from "$Revision: 1.4 $".
std::string revision_number(std::string_view revision_keyword);

// A line on standard error; while the command line is read it is kept, and
// printed after the banner.
[[gnu::format(printf, 1, 2)]] void say(const char *format, ...);

// Writes the syntax text to standard error and ends the run with
// EXIT_REFUSED; while the command line is read, ends the reading as refused.
[[noreturn]] void usage();

// "-h", "-?" or "/?", the whole word byte for byte: a request for the syntax
// text (through usage) where a tool's first argument allows one.
bool is_help_request(std::string_view arg);

// printf into a string, for lines that are printed later.
[[gnu::format(printf, 1, 2)]] std::string formatted(const char *format, ...);
// The same over the arguments of a variadic caller, which ends them itself.
[[gnu::format(printf, 1, 0)]] std::string vformatted(const char *format, std::va_list args);

// Refuses a number too large for its variable: ends the run through usage().
[[noreturn]] void refuse_number(const char *text);

// The places of a command line that hold a number, and what they call it.
enum class NumberPlace { drive, partition, sector };

// "TOOL: 'WORD' is no drive number; name a disk or image with --disk" (or
// partition, or sector number), and the run ends through usage().
[[noreturn]] void refuse_word_in_number_place(const char *tool, std::string_view word,
                                              NumberPlace place);

// A word in a number's place that is no whole number of its kind
// (is_whole_hex for a drive, is_whole_decimal else) and names an existing
// file or holds '/', '\', ':' or '.' is most likely a disk or a file put in
// the wrong place: it is refused as above.
void refuse_file_in_number_place(const char *tool, std::string_view word, NumberPlace place);

// Where a word is read leniently, says how: one without a number ("holds no
// number; VALUE is used"), or one whose number other characters follow
// ("is read as VALUE; the rest of the word is ignored"); a whole number says
// nothing. status and length are the scan's, value the value in the tool's
// words ("drive 80").
void say_lenient_reading(std::string_view word, NumberPlace place, ScanStatus status,
                         std::size_t length, const std::string &value);

// Reads a drive argument in hexadecimal over drive_number and reports it on
// standard error; ends the run when the word looks like a file (above) or
// through refuse_number() when it is above FFFFFFFF. lenient: says how a
// word that is no whole number was read; else a word that does not begin
// with a digit is refused as no drive number.
void read_drive_argument(const char *tool, const char *text, std::uint32_t &drive_number,
                         bool lenient);

// Fills the type-name table from kelmo.os (files/type_name_file.h) under
// the device root, once a run, warning of a file too large to be one and
// noting that none is found.
void load_type_name_table();

// The sector functions take the low 8 bits of a drive number.
constexpr DriveNo drive_of(std::uint32_t value)
{
    return static_cast<DriveNo>(value & 0xFF);
}
