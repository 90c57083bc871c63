#include "cli/frame.h"

#include "cli/disk_report.h"
#include "cli/terminal.h"
#include "cli/warnings.h"
#include "device/raw_device.h"
#include "device/sector_io.h"
#include "device/streams.h"
#include "files/error_text.h"
#include "files/input_file.h"
#include "files/type_name_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

std::string program_name;
std::vector<const char *> syntax_texts;
int first_output_error = 0; // errno of the first failed write to standard output

// While the command line is read, what it says waits for the banner, and a
// refusal ends the reading.
bool reading = false;
std::string said;
struct Refused {
};

} // namespace

void flush_standard_output()
{
    errno = 0;
    if (std::fflush(stdout) != 0 && first_output_error == 0)
        first_output_error = standard_output_error(errno);
}

// For "$Revision: 1.2 $" the first word is skipped, the next begins at the 1 and ends at the
// blank, giving "1.2". A keyword without a second word, such as "$Revision$", gives an empty
// string.
std::string revision_number(std::string_view revision_keyword)
{
    // Drop the first blank-separated word, keep the next one up to a blank or '$'.
    std::size_t at = revision_keyword.find_first_not_of(' ');
    if (at == std::string_view::npos)
        return {};
    at = revision_keyword.find(' ', at);
    if (at == std::string_view::npos)
        return {};
    at = revision_keyword.find_first_not_of(" $", at);
    if (at == std::string_view::npos)
        return {};
    std::size_t end = revision_keyword.find_first_of(" $", at);
    // If no blank or '$' follows, end is npos and substr takes the rest of the text.
    return std::string(revision_keyword.substr(at, end - at));
}

namespace
{

void write_banner(std::FILE *stream, const char *title, const char *revision_keyword)
{
    std::fprintf(stream, "%s%s, Revision %s\n", title, BANNER_CONTACT,
                 revision_number(revision_keyword).c_str());
}

void write_syntax(std::FILE *stream)
{
    for (std::size_t i = 0; i < syntax_texts.size(); ++i) {
        std::string text = syntax_texts[i];
        // The name is put in by text replacement, not by printf, so a percent sign in the program
        // name or in the texts is harmless.
        if (std::size_t at = text.find("%s"); i == 0 && at != std::string::npos)
            text.replace(at, 2, program_name);
        std::fputs(text.c_str(), stream);
    }
}

// The status a tool ends with once its standard output is flushed: a result
// line or listing that could not be written is reported with the reason of
// the first write that failed and ends with EXIT_FILE_FAILED, otherwise
// status stays.
int finish_standard_output(int status)
{
    flush_standard_output();
    if (std::ferror(stdout) == 0 || standard_output_discarded())
        return status;
    // A write that failed inside the C library's own flush (a full buffer, a
    // device written at once) is known only by what the library kept of it.
    std::string why =
        error_text(first_output_error != 0 ? first_output_error : standard_output_error(0));
    std::fprintf(stderr, "standard output: %s\n", why.c_str());
    return EXIT_FILE_FAILED;
}

// The syntax text of the first release, then a line for each option added since.
void write_help(const ToolText &tool)
{
    write_syntax(stdout);
    for (const OptionEntry &option : tool.options)
        if (option.synopsis != nullptr)
            std::printf("        %s: %s\n", option.synopsis, option.help);
    std::fputs("        --help: this text\n"
               "        --version: the version and the banner\n"
               "        --: no options after it\n",
               stdout);
    std::printf("See %s(1).\n", tool.name);
}

bool answer_help_or_version(const ToolText &tool, int argc, char **argv)
{
    if (argc != 2)
        return false;
    std::string_view arg = argv[1];
    if (arg == "--help") {
        write_help(tool);
    } else if (arg == "--version") {
        std::printf("%s %s\n", tool.name, KELMO_VERSION);
        write_banner(stdout, tool.title, tool.revision_keyword);
    } else {
        return false;
    }
    return true;
}

// Whether either standard stream is the drive's disk: then it is said on the
// other one, where that is not the disk too, and the status is EXIT_DISK_FAILED.
int keep_streams_off_the_disk(const char *tool, std::uint32_t drive_number)
{
    const DriveInfo *info = drive_info(drive_of(drive_number));
    if (info == nullptr)
        return 0;
    bool output =
        stream_reach(StandardStream::output, info->path.c_str()) != StreamReach::elsewhere;
    bool error = stream_reach(StandardStream::error, info->path.c_str()) != StreamReach::elsewhere;
    if (!output && !error)
        return 0;
    auto drive_hex = static_cast<unsigned>(drive_number);
    if (!error)
        std::fprintf(stderr, "%s: standard output is drive %02X's disk; nothing was done\n", tool,
                     drive_hex);
    else if (!output)
        std::fprintf(stdout, "%s: standard error is drive %02X's disk; nothing was done\n", tool,
                     drive_hex);
    return EXIT_DISK_FAILED;
}

} // namespace

int run_tool(const ToolText &tool, int argc, char **argv,
             const std::function<void(CommandLine &line)> &read,
             const std::function<int(const CommandLine &line)> &act)
{
    guard_standard_streams();
    program_name = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    syntax_texts.assign(tool.syntax.begin(), tool.syntax.end());
    if (answer_help_or_version(tool, argc, argv))
        return finish_standard_output(0);
    CommandLine line;
    bool refused = false;
    reading = true;
    try {
        read(line);
        check_disk_choice(tool.name, line.disk);
    } catch (const Refused &) {
        refused = true;
    }
    reading = false;
    // A map that cannot be taken names no disk; the run ends with its line.
    std::string map_error = take_disk_choice(line.disk, line.drive);
    if (map_error.empty())
        if (int status = keep_streams_off_the_disk(tool.name, line.drive); status != 0)
            return status;
    write_banner(stderr, tool.title, tool.revision_keyword);
    std::fputs(said.c_str(), stderr);
    said.clear();
    if (refused) {
        write_syntax(stderr);
        return EXIT_REFUSED;
    }
    if (!map_error.empty()) {
        std::fputs(map_error.c_str(), stderr);
        return finish_standard_output(EXIT_DISK_FAILED);
    }
    return finish_standard_output(act(line));
}

void say(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::string text = vformatted(format, args);
    va_end(args);
    if (reading)
        said += text;
    else
        std::fputs(text.c_str(), stderr);
}

void usage()
{
    if (reading)
        throw Refused{};
    write_syntax(stderr);
    std::exit(EXIT_REFUSED);
}

bool is_help_request(std::string_view arg)
{
    return arg == "-h" || arg == "-?" || arg == "/?";
}

// Formats twice: once without a buffer to learn the length, then into a string of that size.
std::string vformatted(const char *format, std::va_list args)
{
    std::va_list counted;
    // The first pass uses up its argument list, so it gets a copy and leaves args for the second.
    va_copy(counted, args);
    // The analyzer loses va_start's effect through the fortified vsnprintf.
    int n =
        std::vsnprintf(nullptr, 0, format, counted); // NOLINT(clang-analyzer-valist.Uninitialized)
    va_end(counted);
    // A formatting error gives a negative length; it and an empty result both return an empty
    // string.
    if (n <= 0)
        return {};
    std::string text(static_cast<std::size_t>(n), '\0');
    // The extra byte is for the terminating null, which falls on the string's own terminator.
    std::vsnprintf(text.data(), text.size() + 1, format,
                   args); // NOLINT(clang-analyzer-valist.Uninitialized)
    return text;
}

std::string formatted(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::string text = vformatted(format, args);
    va_end(args);
    return text;
}

void refuse_number(const char *text)
{
    say("Number out of range: %s\n", text);
    usage();
}

namespace
{

const char *place_name(NumberPlace place)
{
    switch (place) {
    case NumberPlace::drive:
        return "drive";
    case NumberPlace::partition:
        return "partition";
    case NumberPlace::sector:
        return "sector";
    }
    return "";
}

bool is_whole(std::string_view word, NumberPlace place)
{
    return place == NumberPlace::drive ? is_whole_hex(word) : is_whole_decimal(word);
}

} // namespace

void refuse_word_in_number_place(const char *tool, std::string_view word, NumberPlace place)
{
    say("%s: '%.*s' is no %s number; name a disk or image with --disk\n", tool,
        static_cast<int>(word.size()), word.data(), place_name(place));
    usage();
}

void refuse_file_in_number_place(const char *tool, std::string_view word, NumberPlace place)
{
    if (is_whole(word, place))
        return;
    if (word.find_first_of("/\\:.") != std::string_view::npos ||
        file_id_of(std::string(word).c_str()).known)
        refuse_word_in_number_place(tool, word, place);
}

void say_lenient_reading(std::string_view word, NumberPlace place, ScanStatus status,
                         std::size_t length, const std::string &value)
{
    if (is_whole(word, place))
        return;
    auto shown = static_cast<int>(word.size());
    if (status == ScanStatus::no_number)
        warn(WarningId::word_holds_no_number, "'%.*s' holds no number; %s is used.\n", shown,
             word.data(), value.c_str());
    else if (length < word.size())
        warn(WarningId::word_rest_ignored,
             "'%.*s' is read as %s; the rest of the word is ignored.\n", shown, word.data(),
             value.c_str());
}

void read_drive_argument(const char *tool, const char *text, std::uint32_t &drive_number,
                         bool lenient)
{
    // Read strictly, a word must begin with a digit: never an image meant as
    // the disk, nor a device name.
    if (!lenient && (text[0] < '0' || text[0] > '9'))
        refuse_word_in_number_place(tool, text, NumberPlace::drive);
    refuse_file_in_number_place(tool, text, NumberPlace::drive);
    Scanned<std::uint32_t> scanned = scan_hex(text);
    if (scanned.status == ScanStatus::out_of_range)
        refuse_number(text);
    if (scanned.status == ScanStatus::number)
        drive_number = scanned.value;
    if (lenient)
        say_lenient_reading(text, NumberPlace::drive, scanned.status, scanned.length,
                            formatted("drive %02X", static_cast<unsigned>(drive_number)));
    say("* Using BIOS driver %02X.\n", static_cast<unsigned>(drive_number));
}

void load_type_name_table()
{
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    FileStatus status = load_type_name_file(device_root());
    if (status == FileStatus::too_large)
        warn(WarningId::type_names_too_large,
             "kelmo.os is larger than 1 MiB; no type names are used.\n");
    else if (status != FileStatus::ok)
        say("* No kelmo.os found; partitions have no type names (see kelmo.os(5)).\n");
}
