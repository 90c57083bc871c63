// kelmo without an action: the drive's partition table on standard output.
#include "actions.h"
#include "listing.h"

int list_partitions(const Request &request)
{
    ListedDrive drive;
    if (int status = read_listed_drive(request.drive, drive); status != 0)
        return status;
    // What each partition holds is read for the warnings on its boot sector.
    judge_partitions(request.drive, shown_partitions(drive),
                     [](const NumberedPartition &, const PartitionHolds &) { return true; });
    print_partition_table(drive.mbr, request.drive, drive.partitions);
    return 0;
}
