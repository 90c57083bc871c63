#include "cli/save.h"

#include "cli/frame.h"
#include "device/sector_io.h"
#include "files/error_text.h"
#include "files/output_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

constexpr std::size_t MAX_FILE_NAME = 255;

// CON, PRN, AUX, NUL, COM1..COM9 and LPT1..LPT9 name devices in every
// directory on Windows, in any case, also followed by a dot or by blanks.
bool is_reserved_device_name(std::string_view name)
{
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    std::string upper(stem);
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    constexpr std::array<std::string_view, 4> PLAIN = {"CON", "PRN", "AUX", "NUL"};
    if (std::ranges::find(PLAIN, upper) != PLAIN.end())
        return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
           upper[3] >= '1' && upper[3] <= '9';
}

// Writes, renames and closes: 0, or -1 with errno of the first step that
// failed. On failure only the run's own temporary file goes.
int save_output(OutputFile &file, ConstSectorSpan sector, int &restore_error)
{
    int result = write_output(file, sector);
    int saved_errno = errno;
    restore_error = file.restore_error;
    if (result == 0 && file.way == OutputWay::replace && rename_output(file) != 0) {
        result = -1;
        saved_errno = errno;
    }
    if (close_output(file) != 0 && result == 0) {
        result = -1;
        saved_errno = errno;
    }
    remove_temporary(file);
    errno = saved_errno;
    return result;
}

void abandon_output(OutputFile &file)
{
    int saved_errno = errno;
    close_output(file);
    remove_temporary(file);
    errno = saved_errno;
}

bool is_disk_file(const OutputFile &file)
{
    std::vector<FileId> disks = disk_files();
    return std::ranges::any_of(disks,
                               [&file](const FileId &id) { return same_file(id, file.identity); });
}

} // namespace

int pull_sector(const std::string &name, const std::function<int(SectorSpan)> &read,
                const char *read_error, const std::string &result_line)
{
    OutputFile file;
    switch (open_output(name, file)) {
    case OutputOpen::opened:
        break;
    case OutputOpen::failed:
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error_text(errno).c_str());
        return EXIT_FILE_FAILED;
    case OutputOpen::disk:
        std::fprintf(stderr, "%s: not a file; a sector file never goes to a disk\n", name.c_str());
        return EXIT_FILE_FAILED;
    case OutputOpen::shared_link:
        std::fprintf(stderr, "%s: a symbolic link in a shared directory is not followed\n",
                     name.c_str());
        return EXIT_FILE_FAILED;
    case OutputOpen::invalid_name:
        std::fprintf(stderr, "%s: not a valid Windows file name\n", name.c_str());
        return EXIT_FILE_FAILED;
    case OutputOpen::unsafe:
        std::fprintf(stderr, "%s: cannot be replaced safely: %s\n", name.c_str(),
                     error_text(errno).c_str());
        return EXIT_FILE_FAILED;
    }
    Sector sector{};
    if (read(sector) != 0) {
        abandon_output(file);
        std::fputs(read_error, stderr);
        return EXIT_DISK_FAILED;
    }
    // The image of a drive, or the map that names one, is a disk too.
    if (is_disk_file(file)) {
        abandon_output(file);
        std::fprintf(stderr,
                     "%s: this file is a disk or the device map of this run; a sector file never "
                     "goes there\n",
                     name.c_str());
        return EXIT_FILE_FAILED;
    }
    bool to_standard_output = is_standard_output(file);
    int restore_error = 0;
    if (save_output(file, sector, restore_error) != 0) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error_text(errno).c_str());
        if (restore_error != 0)
            std::fprintf(stderr, "%s: %s\n", name.c_str(), error_text(restore_error).c_str());
        return EXIT_FILE_FAILED;
    }
    // A sector sent to standard output stays a sector there.
    std::fputs(result_line.c_str(), to_standard_output ? stderr : stdout);
    return 0;
}

bool is_plain_file_name(std::string_view name)
{
    constexpr std::string_view FORBIDDEN = "<>:\"/\\|?*";
    auto allowed = [FORBIDDEN](char c) {
        auto code = static_cast<unsigned char>(c);
        return code >= 0x20 && code != 0x7F && FORBIDDEN.find(c) == std::string_view::npos;
    };
    return !name.empty() && name.size() <= MAX_FILE_NAME && name != "." && name != ".." &&
           std::ranges::all_of(name, allowed) && !is_reserved_device_name(name);
}
