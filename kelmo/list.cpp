// kelmo without an action: the drive's partition table on standard output.
#include "actions.h"
#include "listing.h"

int list_partitions(const Request &request)
{
    ListedDrive drive;
    if (int status = read_listed_drive(request.drive, drive); status != 0)
        return status;
    print_partition_table(drive.mbr, request.drive, drive.partitions);
    return 0;
}
