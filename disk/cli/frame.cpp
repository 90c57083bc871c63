#include "cli/frame.h"

#include "cli/terminal.h"
#include "cli/warnings.h"
#include "device/raw_device.h"
#include "files/error_text.h"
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

} // namespace

void flush_standard_output()
{
    errno = 0;
    if (std::fflush(stdout) != 0 && first_output_error == 0)
        first_output_error = standard_output_error(errno);
}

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

bool answer_help_or_version(const ToolText &tool, int argc, char **argv)
{
    if (argc != 2)
        return false;
    std::string_view arg = argv[1];
    if (arg == "--help") {
        write_syntax(stdout);
    } else if (arg == "--version") {
        std::printf("%s %s\n", tool.name, KELMO_VERSION);
        write_banner(stdout, tool.title, tool.revision_keyword);
    } else {
        return false;
    }
    return true;
}

} // namespace

int run_tool(const ToolText &tool, int argc, char **argv, int (*action)(int argc, char **argv))
{
    guard_standard_streams();
    program_name = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    syntax_texts.assign(tool.syntax.begin(), tool.syntax.end());
    if (answer_help_or_version(tool, argc, argv))
        return finish_standard_output(0);
    write_banner(stderr, tool.title, tool.revision_keyword);
    return finish_standard_output(action(argc, argv));
}

void usage()
{
    write_syntax(stderr);
    std::exit(EXIT_REFUSED);
}

bool is_help_request(std::string_view arg)
{
    return arg == "-h" || arg == "-?" || arg == "/?";
}

std::string vformatted(const char *format, std::va_list args)
{
    std::va_list counted;
    va_copy(counted, args);
    // The analyzer loses va_start's effect through the fortified vsnprintf.
    int n =
        std::vsnprintf(nullptr, 0, format, counted); // NOLINT(clang-analyzer-valist.Uninitialized)
    va_end(counted);
    if (n <= 0)
        return {};
    std::string text(static_cast<std::size_t>(n), '\0');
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
    std::fprintf(stderr, "Number out of range: %s\n", text);
    usage();
}

void read_drive_argument(const char *text, std::uint32_t &value)
{
    Scanned<std::uint32_t> drive = scan_hex(text);
    if (drive.status == ScanStatus::out_of_range)
        refuse_number(text);
    if (drive.status == ScanStatus::number)
        value = drive.value;
    std::fprintf(stderr, "* Using BIOS driver %02X.\n", static_cast<unsigned>(value));
}

void load_type_name_table()
{
    if (load_type_name_file(device_root()) == FileStatus::too_large)
        warn("kelmo.os is larger than 1 MiB; no type names are used.\n");
}
