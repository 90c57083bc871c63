// What kelmo's actions on a partition's boot sector (-p N) share.
#pragma once

#include "actions.h"

#include "cli/boot_records.h"
#include "cli/partitions.h"
#include "device/sector_io.h"
#include "mbr/boot_record.h"
#include "mbr/sector.h"
#include "mbr/table_places.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct PartitionTarget {
    int number = 0;
    Sector mbr{};
    NumberedPartition part;
    DrivePartitions tables;
    PartitionStart start;
};

// Reads the MBR and finds the partition the request's number names (a
// number that names none ends the run through usage()): 0, or the status of
// a failed read or of an empty entry (EXIT_REFUSED), reported.
int read_partition_target(const Request &request, PartitionTarget &target);

// Reads the partition's first sectors (and its file system's backup copy):
// 0, or the status of a failed read, reported.
int read_target_start(const Request &request, PartitionTarget &target);

// The structure of the drive's tables (table_places.h) that the first
// `bytes` bytes from logical sector `sector` on would overlap, if any.
std::optional<TableStructure> table_under(const PartitionTarget &target, std::uint32_t drive_number,
                                          std::uint64_t sector,
                                          std::uint64_t bytes = SAVED_SECTOR_SIZE);

// What a partition begins with that kelmo never writes over ("the MBR", "an
// extended boot record", "the GUID partition table", "a BSD disklabel",
// "XFS", ...); nullptr when its first sector may be written.
const char *never_written(const PartitionTarget &target, std::uint32_t drive_number);

// The refusal of a partition whose first sector is never written: 0, or
// EXIT_DISK_FAILED with its line said.
int refuse_unwritable(const PartitionTarget &target, std::uint32_t drive_number);

// What -p N -w and -i read before they say anything: the file (before the
// drive), the MBR, the partition and its first sectors.
struct BootSectorInput {
    Sector file{};
    long long length = 0; // the file's whole length
    PartitionTarget target;
};

// Reads them, with a partition that is never written refused. 0, or the
// status of what failed, reported.
int read_boot_sector_input(const Request &request, BootSectorInput &input);

// The plan of -p N -w or -i (write_sequence.h) before the action's own
// words: the file's sector to the partition's first, held, said after the
// result, and the report of `action`.
struct WritePlan;
WritePlan boot_sector_plan(const Request &request, const char *action, const BootSectorInput &input,
                           const char *declined);

// Before a write: the identity line, the partition's and what the file and
// the partition hold.
void print_write_target(std::uint32_t drive_number, const PartitionTarget &target,
                        const BootRecord &file);

// "FAT32, boot code BOOTMGR (FAT32)": a record's kind and its boot code.
std::string holds_text(const BootRecord &record);

// "* Partition N of drive DD: first sector F, S sectors (SIZE)."
void print_partition_line(std::uint32_t drive_number, const PartitionTarget &target);

// "* Partition N now holds WHAT." from what its span holds after a write.
void say_partition_now(int number, const BootRecord &now);
