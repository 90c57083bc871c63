#include "cli/disk_report.h"

#include "cli/frame.h"
#include "device/device_map.h"
#include "device/raw_device.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

std::array<bool, 256> size_announced{};

} // namespace

bool report_disk(std::uint32_t drive_value, const DiskResult &result)
{
    DriveNo drive = drive_of(drive_value);
    auto value = static_cast<unsigned>(drive_value);
    const DriveInfo *info = drive_info(drive);
    const char *path = info != nullptr ? info->path.c_str() : "";
    std::uint32_t mapped_size = info != nullptr ? info->mapped_size : 0;
    if (info != nullptr && info->opened && info->sector_size != SAVED_SECTOR_SIZE &&
        !size_announced[drive]) {
        size_announced[drive] = true;
        std::fprintf(stderr, "* Drive %02X has %u-byte sectors.\n", value,
                     static_cast<unsigned>(info->sector_size));
    }
    switch (result.error) {
    case DiskError::none:
        return true;
    case DiskError::no_such_disk:
        std::fprintf(stderr, "Drive %02X: no such disk\n", value);
        break;
    case DiskError::open_failed:
        std::fprintf(stderr, "Cannot open %s: %s\n", path,
                     system_error_text(result.system_error).c_str());
        if (is_permission_error(result.system_error))
            std::fputs(permission_hint(), stderr);
        break;
    case DiskError::not_a_disk:
        std::fprintf(stderr, "Cannot open %s: not a disk or disk image\n", path);
        break;
    case DiskError::sector_size:
        std::fprintf(stderr, "Cannot open %s: the device has %u-byte sectors, the map says %u\n",
                     path, static_cast<unsigned>(result.sector_size),
                     static_cast<unsigned>(mapped_size));
        break;
    case DiskError::seek_failed:
        std::fputs("Seek error!\n\r", stderr);
        break;
    default:
        break;
    }
    return false;
}

void print_drive_identity(std::uint32_t drive_value)
{
    DriveNo drive = drive_of(drive_value);
    const DriveInfo *info = drive_info(drive);
    if (info == nullptr || !info->opened)
        return;
    std::string what = describe_drive(drive);
    std::fprintf(stderr, "* Drive %02X is %s (%s).\n", static_cast<unsigned>(drive_value),
                 info->path.c_str(), what.empty() ? "size unknown" : what.c_str());
}

int use_device_map()
{
    const char *name = std::getenv("KELMO_DEVICE_MAP");
    if (name == nullptr || *name == '\0')
        return 0;
    std::optional<MapError> error = load_device_map(name);
    if (!error)
        return 0;
    std::fprintf(stderr, "%s:%d: %s\n", name, error->line, error->what.c_str());
    return EXIT_DISK_FAILED;
}
