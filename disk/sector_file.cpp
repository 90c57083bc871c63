#include "sector_file.h"

#include "frame.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace
{

int close_stream(SectorFile &file)
{
    int result = std::fclose(file.stream);
    file.stream = nullptr;
    return result == 0 ? 0 : -1;
}

int write_sector(SectorFile &file, ConstSectorSpan sector)
{
    if (std::fwrite(sector.data(), sector.size(), 1, file.stream) != 1)
        return -1;
    if (std::fflush(file.stream) != 0)
        return -1;
    if (file.in_place) {
        // Only now is the old content beyond the sector given up.
        std::error_code error;
        fs::resize_file(file.name, SECTOR_SIZE, error);
        if (error) {
            errno = error.value();
            return -1;
        }
    }
    return 0;
}

} // namespace

bool open_sector_file(const std::string &name, SectorFile &file)
{
    file = SectorFile{};
    file.name = name;
    std::error_code error;
    fs::file_status status = fs::status(name, error);
    if (fs::is_regular_file(status)) {
        // Opened without truncating, at its start; a file we may write but
        // not read is opened the plain way.
        file.stream = std::fopen(name.c_str(), "r+b");
        file.in_place = file.stream != nullptr;
    } else {
        file.created = !fs::exists(status);
    }
    if (file.stream == nullptr)
        file.stream = std::fopen(name.c_str(), "wb");
    if (file.stream == nullptr)
        return false;
    // One block goes out in one write; a buffer would only add work.
    std::setvbuf(file.stream, nullptr, _IONBF, 0);
    return true;
}

int save_sector_file(SectorFile &file, ConstSectorSpan sector)
{
    int result = write_sector(file, sector);
    int saved_errno = errno;
    if (close_stream(file) != 0 && result == 0) {
        result = -1;
        saved_errno = errno;
    }
    if (result != 0 && file.created)
        std::remove(file.name.c_str());
    errno = saved_errno;
    return result;
}

void abandon_sector_file(SectorFile &file)
{
    int saved_errno = errno;
    close_stream(file);
    if (file.created)
        std::remove(file.name.c_str());
    errno = saved_errno;
}

int pull_sector(const std::string &name, const std::function<int(SectorSpan)> &read,
                const char *read_error)
{
    SectorFile file;
    if (!open_sector_file(name, file)) {
        std::perror(name.c_str());
        return EXIT_FILE_FAILED;
    }
    Sector sector{};
    if (read(sector) != 0) {
        abandon_sector_file(file);
        std::fputs(read_error, stderr);
        return EXIT_DISK_FAILED;
    }
    if (save_sector_file(file, sector) != 0) {
        std::perror(name.c_str());
        return EXIT_FILE_FAILED;
    }
    return 0;
}

bool is_plain_file_name(std::string_view name)
{
    constexpr std::string_view FORBIDDEN = "<>:\"/\\|?*";
    auto allowed = [FORBIDDEN](char c) {
        auto code = static_cast<unsigned char>(c);
        return code >= 0x20 && code != 0x7F && FORBIDDEN.find(c) == std::string_view::npos;
    };
    return !name.empty() && name != "." && name != ".." && std::ranges::all_of(name, allowed);
}
