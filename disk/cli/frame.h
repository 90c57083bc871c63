// What every tool shares around its action: the start and end of a run, the
// banner, the syntax text that ends a refused run, the drive argument and the
// exit statuses. Functions here print; those that may end the run say so.
#pragma once

#include "mbr/numbers.h"
#include "mbr/sector.h"

#include <cstdarg>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr int EXIT_REFUSED = -1;    // the command line was refused
inline constexpr int EXIT_FILE_FAILED = 1; // a file named for the action failed
inline constexpr int EXIT_DISK_FAILED = 2; // a disk transfer failed

inline constexpr const char *DEFAULT_OUTPUT_NAME = "abs.sec";

// What a tool is called and says of itself.
struct ToolText {
    const char *name;                    // the tool's own name, whatever it was invoked as
    const char *title;                   // the banner's title
    const char *revision_keyword;        // "$Revision: 1.4 $"
    std::span<const char *const> syntax; // the first text is formatted with the program name
};

// The whole run of a tool: guards the standard streams, answers "--help" and
// "--version" as the only argument (the syntax text, or the tool's name and
// package version and then the banner, on standard output; status 0), else
// prints the banner and runs action; the status is action's once standard
// output is flushed (EXIT_FILE_FAILED when what went there could not be
// written).
int run_tool(const ToolText &tool, int argc, char **argv, int (*action)(int argc, char **argv));

// Flushes standard output, so that what went there comes before what follows
// elsewhere. The reason of the run's first failed write there is kept for the
// end of the run, which reports it.
void flush_standard_output();

// "1.4" from "$Revision: 1.4 $".
std::string revision_number(std::string_view revision_keyword);

// Writes the syntax text to standard error and ends the run with EXIT_REFUSED.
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

// Reads a drive argument in hexadecimal over value and reports it on
// standard error; ends the run through refuse_number() when it is above
// FFFFFFFF.
void read_drive_argument(const char *text, std::uint32_t &value);

// Fills the type-name table from kelmo.os (files/type_name_file.h) under
// the device root, warning of a file too large to be one.
void load_type_name_table();

// The sector functions take the low 8 bits of a drive value.
constexpr DriveNo drive_of(std::uint32_t value)
{
    return static_cast<DriveNo>(value & 0xFF);
}
