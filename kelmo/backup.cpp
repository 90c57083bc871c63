// kelmo -b: the MBR to a sector file.
#include "actions.h"
#include "report.h"

#include "cli/boot_records.h"
#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/partitions.h"
#include "cli/save.h"
#include "cli/warnings.h"
#include "device/sector_io.h"

#include <algorithm>
#include <cstdio>

// Saves a drive's sector 0 to the named file by handing pull_sector a callback that reads, judges
// and copies the sector. The callback also leaves the boot record and the partition tables in
// locals here, and the closing report is made from them once the save has succeeded. Its warnings
// inform the user without stopping the save.
int backup_mbr(const Request &request)
{
    Sector saved{};
    DrivePartitions tables;
    BootRecord record;
    auto read = [&request, &saved, &tables, &record](SectorSpan mbr) {
        // A failed read returns before the warnings, which would otherwise judge bytes that never
        // came from the disk.
        if (read_judged_sector(
                request.drive, 0, std::nullopt, Place::disk_start,
                [&request](SectorSpan alone) { return read_mbr(alone, drive_of(request.drive)); },
                mbr, record) != 0)
            return -1;
        warn_of_sector_size(request.drive, mbr);
        tables = read_drive_partitions(request.drive, mbr, false);
        if (tables.gpt)
            warn(WarningId::gpt_protective_mbr_only,
                 "Drive %02X holds a GUID partition table; this file keeps only its protective "
                 "MBR.\n",
                 static_cast<unsigned>(request.drive));
        if (std::ranges::all_of(mbr, [](std::uint8_t b) { return b == 0; }))
            warn(WarningId::sector_zeros, "Sector 0 of drive %02X holds only zeros.\n",
                 static_cast<unsigned>(request.drive));
        // The span is only lent to the callback; this copy keeps the bytes for say_backup after
        // pull_sector has returned.
        std::ranges::copy(mbr, saved.begin());
        return 0;
    };
    std::string line = formatted("MBR on drive %02X saved to %s successfully (%d bytes).\n",
                                 static_cast<unsigned>(request.drive), request.file_name.c_str(),
                                 static_cast<int>(SAVED_SECTOR_SIZE));
    int status =
        pull_sector(request.file_name, read, "Cannot read MBR\n", request.json ? "" : line);
    if (status == 0)
        say_backup(request, saved, record, 0, Place::disk_start, saved, tables);
    return status;
}
