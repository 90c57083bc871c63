/*
 * Saves one sector under a file name and judges whether a name is fit for that. The output is
 * opened first, then the caller's read function fills a local sector, and only a successful read
 * leads to the write, the close and, for a replacement, the rename. Each way out after a
 * successful open removes the temporary file. The clean-up puts errno back, so the message printed
 * for a failed save names the step that failed first.
 */
#include "sector_file.h"

#include "frame.h"
#include "output_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>

namespace
{

// Compared with size(), so it counts bytes: a UTF-8 name reaches it with fewer characters.
constexpr std::size_t MAX_FILE_NAME = 255;

// CON, PRN, AUX, NUL, COM1..COM9 and LPT1..LPT9 name devices in every
// directory on Windows, in any case, also followed by a dot or by blanks.
bool is_reserved_device_name(std::string_view name)
{
    // "aux .txt" gives the stem "aux " and, without the blank, "aux"; a name without a dot is
    // taken whole.
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    std::string upper(stem);
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    constexpr std::array<std::string_view, 4> PLAIN = {"CON", "PRN", "AUX", "NUL"};
    if (std::ranges::find(PLAIN, upper) != PLAIN.end())
        return true;
    // The length test comes first, so upper[3] exists; COM0 and COM10 are not reserved here.
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
           upper[3] >= '1' && upper[3] <= '9';
}

// Writes, closes and renames: 0, or -1 with errno of the first step that
// failed. On failure only the run's own temporary file goes.
int save_output(OutputFile &file, ConstSectorSpan sector)
{
    int result = write_output(file, sector);
    int saved_errno = errno;
    // The file is closed even after a failed write, but then the error of the write is the one
    // kept.
    if (close_output(file) != 0 && result == 0) {
        result = -1;
        saved_errno = errno;
    }
    if (result == 0 && file.way == OutputWay::replace && rename_output(file) != 0) {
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

} // namespace

int pull_sector(const std::string &name, const std::function<int(SectorSpan)> &read,
                const char *read_error)
{
    OutputFile file;
    switch (open_output(name, file)) {
    case OutputOpen::opened:
        break;
    case OutputOpen::failed:
        std::perror(name.c_str());
        return EXIT_FILE_FAILED;
    case OutputOpen::disk:
        std::fprintf(stderr, "%s: not a file; a sector file never goes to a disk\n", name.c_str());
        return EXIT_FILE_FAILED;
    }
    Sector sector{};
    // Nothing has been written to the output yet, so a failed read only has to drop it.
    if (read(sector) != 0) {
        abandon_output(file);
        std::fputs(read_error, stderr);
        return EXIT_DISK_FAILED;
    }
    if (save_output(file, sector) != 0) {
        std::perror(name.c_str());
        return EXIT_FILE_FAILED;
    }
    return 0;
}

bool is_plain_file_name(std::string_view name)
{
    constexpr std::string_view FORBIDDEN = "<>:\"/\\|?*";
    auto allowed = [FORBIDDEN](char c) {
        // As unsigned values, the bytes of UTF-8 letters are 0x80 and above and pass; as a signed
        // char they would fall below 0x20.
        auto code = static_cast<unsigned char>(c);
        return code >= 0x20 && code != 0x7F && FORBIDDEN.find(c) == std::string_view::npos;
    };
    return !name.empty() && name.size() <= MAX_FILE_NAME && name != "." && name != ".." &&
           std::ranges::all_of(name, allowed) && !is_reserved_device_name(name);
}
