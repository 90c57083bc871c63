// kelmo without an action: the drive's partition table on standard output.
#include "actions.h"
#include "listing.h"

#include "cli/boot_records.h"
#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/partitions.h"
#include "cli/warnings.h"
#include "device/raw_device.h"
#include "device/sector_io.h"
#include "files/type_name_file.h"
#include "mbr/gpt.h"

#include <cstdio>

int list_partitions(const Request &request)
{
    load_type_name_table();
    Sector mbr{};
    if (!report_disk(request.drive, read_mbr(mbr, drive_of(request.drive)))) {
        std::fputs("Cannot read MBR.\n", stderr);
        return EXIT_DISK_FAILED;
    }
    if (mbr_signature_ok(mbr))
        say_mbr_boot_code(request.drive, mbr);
    warn_of_larger_sectors(request.drive, mbr);
    DrivePartitions partitions = read_drive_partitions(request.drive, mbr, true);
    if (partitions.gpt && is_hybrid_mbr(mbr))
        warn("Drive %02X holds a hybrid MBR: its other entries mirror part of its GUID partition "
             "table.\n",
             static_cast<unsigned>(request.drive));
    print_partition_table(mbr, request.drive, partitions);
    return 0;
}
