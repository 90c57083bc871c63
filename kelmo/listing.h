#pragma once

#include "cli/partitions.h"
#include "mbr/sector.h"

#include <cstdint>

// What the listing, --table and --json read of a drive, through the same
// transfers: sector 0, and through one more open the GUID partition table or
// the logical partitions and subpartitions.
struct ListedDrive {
    Sector mbr{};
    DrivePartitions partitions;
};

// Reads the drive (with kelmo.os), saying the MBR's boot code and the
// warnings on its tables: 0, or EXIT_DISK_FAILED after "Cannot read MBR.".
int read_listed_drive(std::uint32_t drive_number, ListedDrive &drive);

// Lists the four primary entries of an MBR image on standard output, then
// the drive's GUID partition table or its logical partitions and
// subpartitions (those that start and end on whole sectors); or reports
// "Illegal MBR." on standard error when its signature is wrong.
void print_partition_table(ConstSectorSpan mbr, std::uint32_t drive_number,
                           const DrivePartitions &partitions);
