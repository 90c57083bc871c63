// kelmo without an action: the drive's partition table on standard output.
#include "actions.h"
#include "listing.h"

#include "cli/boot_records.h"
#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/partitions.h"
#include "cli/warnings.h"
#include "device/sector_io.h"
#include "files/type_name_file.h"
#include "mbr/gpt.h"

#include <cstdio>

int read_listed_drive(std::uint32_t drive_number, ListedDrive &drive)
{
    load_type_name_table();
    if (!report_disk(drive_number, read_mbr(drive.mbr, drive_of(drive_number)))) {
        std::fputs("Cannot read MBR.\n", stderr);
        return EXIT_DISK_FAILED;
    }
    if (mbr_signature_ok(drive.mbr))
        say_mbr_boot_code(drive_number, drive.mbr);
    warn_of_sector_size(drive_number, drive.mbr);
    drive.partitions = read_drive_partitions(drive_number, drive.mbr, true);
    warn_of_partitions_past_end(drive_number, drive.mbr, drive.partitions);
    if (drive.partitions.gpt && is_hybrid_mbr(drive.mbr))
        warn("Drive %02X holds a hybrid MBR: its other entries mirror part of its GUID partition "
             "table.\n",
             static_cast<unsigned>(drive_number));
    return 0;
}

int list_partitions(const Request &request)
{
    ListedDrive drive;
    if (int status = read_listed_drive(request.drive, drive); status != 0)
        return status;
    print_partition_table(drive.mbr, request.drive, drive.partitions);
    return 0;
}
