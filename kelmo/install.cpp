// kelmo -i: boot code from a file to the drive while its partition table
// and disk signature stay.
#include "actions.h"
#include "report.h"
#include "write_input.h"
#include "write_sequence.h"

#include "cli/boot_records.h"
#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/partitions.h"
#include "cli/warnings.h"
#include "device/sector_io.h"
#include "mbr/mbr.h"

#include <cstdio>

// What the drive read before the write says of the install.
namespace
{

void warn_before_install(const Request &request, ConstSectorSpan mbr,
                         const std::vector<std::uint8_t> &drive_sector, long n)
{
    if (drive_sector.empty())
        return;
    auto drive_hex = static_cast<unsigned>(request.drive);
    ConstSectorSpan drive(drive_sector.data(), SAVED_SECTOR_SIZE);
    std::uint32_t kept = disk_signature(drive);
    if (kept != 0 && n >= static_cast<long>(DISK_SIGNATURE_OFFSET + DISK_SIGNATURE_SIZE) &&
        disk_signature(mbr) != kept)
        std::fprintf(stderr, "* Drive %02X keeps its disk signature %08X.\n", drive_hex,
                     static_cast<unsigned>(kept));
    if (!mbr_signature_ok(drive))
        warn(WarningId::no_boot_signature,
             "Drive %02X has no boot signature (55 AA); the BIOS will not start this boot code.\n",
             drive_hex);
}

} // namespace

int install_from_file(const Request &request)
{
    SectorZeroInput input;
    if (int status = read_sector_zero_input(request, BOOTCODE_SIZE, input); status != 0)
        return status;
    const Sector &mbr = input.mbr;
    const std::vector<std::uint8_t> &drive_sector = input.drive;
    const long n = input.n;
    if (n == 0)
        warn(WarningId::install_file_empty, "%s holds 0 bytes; nothing is installed.\n",
             request.file_name.c_str());
    if (n != 0) {
        print_drive_identity(request.drive);
        if (!drive_sector.empty()) {
            ConstSectorSpan drive(drive_sector.data(), SAVED_SECTOR_SIZE);
            say_file_and_drive(request.drive, mbr, drive);
            warn_of_sector_size(request.drive, drive);
        }
        warn_before_install(request, mbr, drive_sector, n);
        // Under the lock the drive's disk signature decides; the sector read
        // before tells what to expect.
        bool keeps = !drive_sector.empty() &&
                     disk_signature(ConstSectorSpan(drive_sector.data(), SAVED_SECTOR_SIZE)) != 0;
        warn_of_file_length(request, input.length, keeps ? DISK_SIGNATURE_OFFSET : BOOTCODE_SIZE);
    }
    WritePlan plan{.asks = false,
                   .declined = "Bootcode not installed",
                   .result_line =
                       [&request, n](const ActionReport &report) {
                           return formatted(
                               "Bootcode (%ld bytes) from %s installed to %02X sucessfully "
                               "[%ld bytes written]\n",
                               n, request.file_name.c_str(), static_cast<unsigned>(request.drive),
                               static_cast<long>(report.bytes));
                       },
                   .file_bytes = static_cast<std::uint64_t>(n),
                   .place = Place::disk_start,
                   .report = sector_zero_report(request, "install", drive_sector, mbr, n)};
    // The partition table, the signature and a disk signature the drive has
    // go back to the disk exactly as they were read.
    if (n != 0)
        plan.ranges.push_back({.bytes = {mbr.begin(), mbr.end()},
                               .count = BOOTCODE_SIZE,
                               .keep_disk_signature = true,
                               .failure = "Cannot install bootcode\n"});
    return run_write(request, plan);
}
