#pragma once

#include "cli/partitions.h"
#include "mbr/sector.h"

#include <cstdint>

// Lists the four primary entries of an MBR image on standard output, then
// the drive's GUID partition table or its logical partitions and
// subpartitions (those that start and end on whole sectors); or reports
// "Illegal MBR." on standard error when its signature is wrong.
void print_partition_table(ConstSectorSpan mbr, std::uint32_t drive_value,
                           const DrivePartitions &partitions);
