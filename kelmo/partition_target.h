// What kelmo's actions on a partition's boot sector (-p N) share.
#pragma once

#include "actions.h"

#include "cli/boot_records.h"
#include "cli/partitions.h"
#include "device/sector_io.h"
#include "mbr/boot_record.h"
#include "mbr/sector.h"

#include <cstdint>
#include <string>
#include <vector>

struct PartitionTarget {
    int number = 0;
    Sector mbr{};
    NumberedPartition part;
    DrivePartitions tables;
    PartitionStart start;
};

// bootpull's refusal of a number that names no partition; ends the run through usage().
[[noreturn]] void refuse_partition_number(const char *text);

// Reads the MBR and finds the partition the request's number names (a
// number that names none ends the run through usage()): 0, or the status of
// a failed read, reported.
int read_partition_target(const Request &request, PartitionTarget &target);

// Reads the partition's first sectors (and its file system's backup copy):
// 0, or the status of a failed read, reported.
int read_target_start(const Request &request, PartitionTarget &target);

// What a partition begins with that kelmo never writes over ("the MBR", "an
// extended boot record", "the GUID partition table", "XFS", ...); nullptr
// when its first sector may be written.
const char *never_written(const PartitionTarget &target, std::uint32_t sector_size);

// The refusal of a partition whose first sector is never written: 0, or
// EXIT_DISK_FAILED with its line said.
int refuse_unwritable(const PartitionTarget &target, std::uint32_t drive_value);

// The first 512 bytes of a boot-sector file; a shorter file is refused with
// its line (EXIT_FILE_FAILED). length is the file's whole length.
int read_boot_sector_file(const std::string &name, Sector &sector, long long &length);

// What -p N -w and -i read before they say anything: the file (before the
// drive), the MBR, the partition and its first sectors, with a partition that
// is never written refused. 0, or the status of what failed, reported.
int read_write_target(const Request &request, Sector &file, long long &length,
                      PartitionTarget &target);

// Before a write: the identity line, the partition's and what the file and
// the partition hold.
void print_write_target(std::uint32_t drive_value, const PartitionTarget &target,
                        const BootRecord &file);

// A write of the partition's first sector that failed, reported ("Partition
// N of drive NN is in use ...", or the reason and `failure`): its status,
// with what was said seen through; 0 when the write succeeded.
int partition_write_failed(std::uint32_t drive_value, int number, const DiskResult &result,
                           const char *failure);

// "FAT32, boot code BOOTMGR (FAT32)": a record's kind and its boot code.
std::string holds_text(const BootRecord &record);

// "* Partition N of drive DD: first sector F, S sectors (SIZE)."
void print_partition_line(std::uint32_t drive_value, const PartitionTarget &target);

// "* Partition N now holds WHAT." from the sector read back after a write.
void say_partition_now(int number, const std::vector<std::uint8_t> &now);
