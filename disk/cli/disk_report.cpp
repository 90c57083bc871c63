/*
 * Words the outcome of disk work for the user: failed transfers, partitions in use, drive
 * identities, sizes, and how the system's view of a partition table differs from the table. Disk
 * operations hand back a DiskResult, and report_disk turns it into one message and a bool that
 * callers use to go on or stop. report_partition_in_use builds on it for partitions that could not
 * be held. Messages go to standard error or through warn, while the size functions and
 * take_device_map return text for the caller to use. The one piece of state kept between calls is
 * the record of drives whose sector size was announced.
 */
#include "cli/disk_report.h"

#include "cli/frame.h"
#include "cli/warnings.h"
#include "device/device_map.h"
#include "device/raw_device.h"
#include "mbr/text.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

namespace
{

// Indexed by drive number and kept for the whole run, so that the line about a drive's sector size
// appears once however many transfers are reported.
std::array<bool, 256> size_announced{};

} // namespace

// Meant to be called after successes too: it returns true only for DiskError::none, and the sector
// size line can come out either way. Passing an empty result, as read_judged_sector does, asks for
// that line alone.
bool report_disk(std::uint32_t drive_number, const DiskResult &result)
{
    DriveNo drive = drive_of(drive_number);
    auto drive_hex = static_cast<unsigned>(drive_number);
    const DriveInfo *info = drive_info(drive);
    const char *path = info != nullptr ? info->path.c_str() : "";
    std::uint32_t mapped_size = info != nullptr ? info->mapped_size : 0;
    // The sector size is looked at only once the drive has been opened, and the flag is set before
    // printing so the line is not repeated.
    if (info != nullptr && info->opened && info->sector_size != SAVED_SECTOR_SIZE &&
        !size_announced[drive]) {
        size_announced[drive] = true;
        std::fprintf(stderr, "* Drive %02X has %u-byte sectors.\n", drive_hex,
                     static_cast<unsigned>(info->sector_size));
    }
    // A transfer that stopped short without an error code says how far it got.
    auto transfer_text = [&result] {
        return result.system_error != 0 ? system_error_text(result.system_error)
                                        : formatted("short transfer of %u of %u bytes",
                                                    static_cast<unsigned>(result.moved),
                                                    static_cast<unsigned>(result.wanted));
    };
    // Each failure leaves the switch by break and ends in the shared return false, including the
    // kinds that print nothing here.
    switch (result.error) {
    case DiskError::none:
        return true;
    case DiskError::no_such_disk:
        std::fprintf(stderr, "Drive %02X: no such disk\n", drive_hex);
        break;
    case DiskError::open_failed:
        std::fprintf(stderr, "Cannot open %s: %s\n", path,
                     system_error_text(result.system_error).c_str());
        // The hint is printed only if there is one and the error is about permissions; other open
        // failures would be explained wrongly by it.
        if (const char *hint = permission_hint();
            hint != nullptr && is_permission_error(result.system_error))
            std::fputs(hint, stderr);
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
    case DiskError::past_end:
        std::fprintf(stderr,
                     "Drive %02X: sector %" PRIu64 " is past its end (%" PRIu64 " sectors)\n",
                     drive_hex, result.sector, result.sector_count);
        break;
    case DiskError::read_failed:
        std::fprintf(stderr, "Drive %02X: reading sector %" PRIu64 " failed: %s\n", drive_hex,
                     result.sector, transfer_text().c_str());
        break;
    case DiskError::write_failed:
        std::fprintf(stderr, "Drive %02X: writing sector %" PRIu64 " failed: %s\n", drive_hex,
                     result.sector, transfer_text().c_str());
        break;
    case DiskError::flush_failed:
        std::fprintf(stderr, "Drive %02X: flushing the write failed: %s\n", drive_hex,
                     system_error_text(result.system_error).c_str());
        break;
    case DiskError::verify_failed:
        std::fprintf(stderr,
                     "Drive %02X: sector %" PRIu64 " read back differs from what was written\n",
                     drive_hex, result.sector);
        break;
    case DiskError::device_changed:
        std::fprintf(stderr,
                     "Drive %02X now stands for another device than at the start of this run\n",
                     drive_hex);
        break;
    case DiskError::locked:
        std::fprintf(stderr, "Drive %02X is locked by another program; waited %d seconds\n",
                     drive_hex, result.waited);
        break;
    // Still returns false, so the caller stops although no message came from here.
    case DiskError::changed:
        // kelmo prints its own warning.
        break;
    case DiskError::partition_in_use:
        // kelmo names the partition; a reason other than its being busy comes first.
        if (result.system_error != 0 && !is_busy_error(result.system_error))
            std::fprintf(stderr, "Drive %02X: holding the partition failed: %s\n", drive_hex,
                         system_error_text(result.system_error).c_str());
        break;
    }
    return false;
}

void report_partition_in_use(std::uint32_t drive_number, int number, const DiskResult &result,
                             const char *device)
{
    auto drive_hex = static_cast<unsigned>(drive_number);
    // An error other than busy means that the check itself failed. Returning here keeps the
    // message below from claiming that the partition is in use when that is not known.
    if (device != nullptr && !is_busy_error(result.system_error)) {
        std::fprintf(stderr,
                     "Partition %d of drive %02X is not written: cannot tell whether %s is in use "
                     "(%s).\n",
                     number, drive_hex, escaped_name(device).c_str(),
                     system_error_text(result.system_error).c_str());
        return;
    }
    // Prints the system's reason first if there is one other than busy; the line below then names
    // the partition.
    report_disk(drive_number, result);
    std::fprintf(stderr,
                 "Partition %d of drive %02X is in use (mounted or held); its boot sector is not "
                 "written while it is.\n",
                 number, drive_hex);
}

std::string binary_size_text(std::uint64_t bytes)
{
    constexpr const char *UNITS[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024)
        return formatted("%" PRIu64 " bytes", bytes);
    // Tenths of the unit, rounded half up; the next unit once they reach 1024.0.
    std::uint64_t unit = 1024;
    std::size_t index = 0;
    // Whole units and the remainder are scaled apart, because bytes * 10 could overflow for large
    // sizes. For 1536 bytes and a unit of 1024 this is 1 * 10 + (5120 + 512) / 1024 = 15, shown as
    // 1.5 KiB.
    auto tenths = [&bytes](std::uint64_t of) {
        return bytes / of * 10 + ((bytes % of) * 10 + of / 2) / of;
    };
    // Comparing the rounded value avoids "1024.0 KiB": 1048575 bytes round to 10240 tenths of a
    // KiB, so the loop moves on and shows 1.0 MiB. The index test stops at the last unit.
    while (index + 1 < std::size(UNITS) && tenths(unit) >= 10240) {
        unit *= 1024;
        ++index;
    }
    std::uint64_t shown = tenths(unit);
    return formatted("%" PRIu64 ".%u %s", shown / 10, static_cast<unsigned>(shown % 10),
                     UNITS[index]);
}

std::string size_text(std::uint64_t bytes)
{
    std::string binary = binary_size_text(bytes);
    // Below 1024 the binary text is already the exact byte count, so it is not given twice.
    return bytes < 1024 ? binary : binary + formatted(", %" PRIu64 " bytes", bytes);
}

void print_drive_identity(std::uint32_t drive_number)
{
    DriveNo drive = drive_of(drive_number);
    const DriveInfo *info = drive_info(drive);
    // A drive that was not opened has nothing to describe, and the line is left out without a
    // message.
    if (info == nullptr || !info->opened)
        return;
    DriveDescription description = describe_drive(drive);
    // The device's own words, which anyone who made the device chose.
    std::string what = description.image ? "disk image" : escaped_text(description.vendor);
    // The space goes in only between two words that exist, so a missing vendor or model leaves no
    // stray blank.
    if (!what.empty() && !description.model.empty())
        what += ' ';
    what += escaped_text(description.model);
    if (description.bytes_known)
        what += (what.empty() ? "" : ", ") + size_text(description.bytes);
    // "size unknown" appears only when vendor, model and size are all missing; a known name
    // without a size is printed by itself.
    std::fprintf(stderr, "* Drive %02X is %s (%s).\n", static_cast<unsigned>(drive_number),
                 info->path.c_str(), what.empty() ? "size unknown" : what.c_str());
}

// The parts are independent of each other, so one write can lead to several warnings: one each for
// a drive in use and a table not re-read, then one for each partition left out and for each
// difference found.
void report_table_view(std::uint32_t drive_number, const SectorWrite &write)
{
    auto drive_hex = static_cast<unsigned>(drive_number);
    if (write.in_use)
        warn(WarningId::old_table_kept,
             "Drive %02X is in use; the system keeps its old partition table until it restarts.\n",
             drive_hex);
    if (write.not_reread)
        warn(WarningId::table_not_reread,
             "Drive %02X: the system could not re-read its partition table (%s); it keeps the old "
             "one until it restarts.\n",
             drive_hex, system_error_text(write.reread_error).c_str());
    for (const PartitionLeftOut &left : write.left_out) {
        std::string why;
        switch (left.why) {
        case PartitionLeftOut::Why::past_end:
            why = "past the end";
            break;
        case PartitionLeftOut::Why::overlaps:
            why = formatted("overlaps partition %d", left.overlapped);
            break;
        case PartitionLeftOut::Why::refused:
            why = system_error_text(left.error);
            break;
        }
        warn(WarningId::partition_not_added,
             "Drive %02X: partition %d was not added to the system's view (%s).\n", drive_hex,
             left.number, why.c_str());
    }
    for (const ViewDifference &difference : write.view_differences) {
        std::string how;
        switch (difference.kind) {
        case ViewDifference::Kind::missing:
            how = "missing";
            break;
        case ViewDifference::Kind::left_over:
            how = "left over";
            break;
        case ViewDifference::Kind::elsewhere:
            // The system's position comes first and the table's second, matching the order of "at
            // ... not ..." in the text.
            how = formatted("at sector %" PRIu64 " with %" PRIu64 " sectors, not %" PRIu64
                            " with %" PRIu64,
                            difference.start, difference.sectors, difference.table_start,
                            difference.table_sectors);
            break;
        }
        warn(WarningId::system_view_differs,
             "Drive %02X: partition %d is %s in the system's view.\n", drive_hex, difference.number,
             how.c_str());
    }
}

// Returns an empty string both when no map is asked for and when it loads, and otherwise a
// finished error line. Nothing is printed here, so the caller has to show the text and decide
// whether to stop.
std::string take_device_map()
{
    const char *name = std::getenv("KELMO_DEVICE_MAP");
    // A variable set to nothing counts as unset, so no file with an empty name is tried.
    if (name == nullptr || *name == '\0')
        return {};
    std::optional<MapError> error = load_device_map(name);
    if (!error)
        return {};
    // The name:line: message form points at the line of the map that was refused.
    return formatted("%s:%d: %s\n", name, error->line, error->what.c_str());
}
