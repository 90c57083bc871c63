// kelmo -p N -b: a partition's boot sector to a sector file, as bootpull saves it.
#include "actions.h"
#include "partition_target.h"
#include "report.h"

#include "cli/boot_records.h"
#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/save.h"
#include "device/sector_io.h"

#include <algorithm>
#include <cstdio>

// Finds the partition and gives pull_sector a callback that reads its first sector, judges it and
// prints the warnings. The callback also leaves the bytes and their record in locals, from which
// say_backup reports once the file is saved.
int backup_boot_sector(const Request &request)
{
    PartitionTarget target;
    if (int status = read_partition_target(request, target); status != 0)
        return status;
    Sector saved{};
    BootRecord record;
    auto read = [&](SectorSpan sector) {
        const std::uint64_t first = target.part.first;
        if (read_judged_sector(
                request.drive, first, target.part.sectors, place_of(target.part),
                [&](SectorSpan alone) {
                    return read_sector_at(alone, first, drive_of(request.drive));
                },
                sector, record) != 0)
            return -1;
        warn_of_boot_sector(target.part, target.number, request.drive, sector, record);
        std::ranges::copy(sector, saved.begin());
        return 0;
    };
    std::string line = formatted(
        "Boot sector of partition %d on drive %02X saved to %s successfully (%d bytes).\n",
        target.number, static_cast<unsigned>(request.drive), request.file_name.c_str(),
        static_cast<int>(SAVED_SECTOR_SIZE));
    // Under --json the success line is passed empty, so that it cannot mix with the document.
    int status =
        pull_sector(request.file_name, read, "Cannot read sector!\n", request.json ? "" : line);
    // The saved bytes and the record are filled by a successful read, so they mean nothing at
    // another status.
    if (status == 0)
        say_backup(request, saved, record, target.part.first, place_of(target.part), target.mbr,
                   target.tables);
    return status;
}
