#pragma once

#include "cli/partitions.h"
#include "mbr/boot_record.h"
#include "mbr/sector.h"

#include <cstdint>
#include <functional>
#include <vector>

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

// What a partition holds, as the views show it.
enum class HoldsState : std::uint8_t {
    read,       // from its span
    by_place,   // not read: an extended entry, whose first sector is its first EBR
    unreadable, // its first sectors could not be read (warned)
};
struct PartitionHolds {
    HoldsState state = HoldsState::unreadable;
    BootRecord record; // read: what its span holds; by_place: the kind its place names
};

// The partitions the listing, --table and --json show: every numbered one
// but an unused entry.
std::vector<NumberedPartition> shown_partitions(const ListedDrive &drive);

// Reads the span of each partition in order through one open of the drive
// (none for an extended entry) and hands what it holds to `each`, which
// answers false to stop. Warns of a partition that cannot be read, of a lost
// boot sector whose file system's copy is intact and of a boot sector that
// differs from its valid copy.
void judge_partitions(
    std::uint32_t drive_number, const std::vector<NumberedPartition> &shown,
    const std::function<bool(const NumberedPartition &, const PartitionHolds &)> &each);
