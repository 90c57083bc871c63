// What every tool shares around its action: the banner, the syntax text that
// ends a refused run, the drive argument and the exit statuses.
#pragma once

#include "mbr/numbers.h"
#include "mbr/sector.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr int EXIT_REFUSED = -1;    // the command line was refused
inline constexpr int EXIT_FILE_FAILED = 1; // a file named for the action failed
inline constexpr int EXIT_DISK_FAILED = 2; // a disk transfer failed

inline constexpr const char *DEFAULT_OUTPUT_NAME = "abs.sec";

// "1.4" from "$Revision: 1.4 $".
std::string revision_number(std::string_view revision_keyword);

// Title, contact and revision on standard error.
void print_banner(const char *title, const char *revision_keyword);

// Remembers the name the tool was invoked by and its syntax text for usage:
// the first text is formatted with the program name, the others stand as they are.
void record_program(const char *argv0, std::span<const char *const> syntax);

// The status a tool ends with once its standard output is flushed: a result
// line or listing that could not be written is reported and ends with
// EXIT_FILE_FAILED, otherwise status stays.
int finish_standard_output(int status);

// Writes the syntax text to standard error and ends with EXIT_REFUSED.
[[noreturn]] void usage();

// "--help" or "--version" as the only argument: writes the syntax text or the
// banner on standard output (nothing on standard error) and is true; the run
// then ends with status 0. False for any other command line. Needs
// record_program first.
bool answer_help_or_version(int argc, char **argv, const char *title, const char *revision_keyword);

// "-h", "-?" or "/?", the whole word byte for byte: a request for the syntax
// text (through usage) where a tool's first argument allows one.
bool is_help_request(std::string_view arg);

// printf into a string, for lines that are printed later.
[[gnu::format(printf, 1, 2)]] std::string formatted(const char *format, ...);

// Refuses a number too large for its variable.
[[noreturn]] void refuse_number(const char *text);

// Reads a drive argument in hexadecimal over value and reports it on standard error.
void read_drive_argument(const char *text, std::uint32_t &value);

// The sector functions take the low 8 bits of a drive value.
constexpr DriveNo drive_of(std::uint32_t value)
{
    return static_cast<DriveNo>(value & 0xFF);
}
