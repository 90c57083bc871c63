// A drive's boot records as a set takes them (mbr/boot_record_set.h): its
// tables, its partitions' first sectors, the plan of its records and their
// bytes, all read through one open of the drive under its lock.
#pragma once

#include "actions.h"
#include "set_file.h"

#include "cli/partitions.h"
#include "mbr/boot_record_set.h"
#include "mbr/numbered_partitions.h"
#include "mbr/sector.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct DiskRecords {
    std::vector<std::uint8_t> sector_zero; // the whole logical sector
    Sector mbr{};
    DrivePartitions partitions;
    std::vector<NumberedPartition> numbered; // of a sector 0 with 55 AA
    SetDisk disk;                            // its spans reach into `kept`
    std::vector<SavedRecord> records;        // the plan, each with its bytes and what it holds
    // The bytes at each place asked for beside the records; empty for one
    // that is not on the drive.
    std::vector<std::vector<std::uint8_t>> places;
    SetIdentity identity; // without the drive's number and path
    std::deque<std::vector<std::uint8_t>> kept;
    std::optional<std::uint64_t> failed_at; // the first sector that could not be read
};

// Reads the records through `read` from a disk of `sectors` logical sectors
// of `sector_size` bytes, and the sectors of each of `places`: false when
// one could not be read (failed_at says where).
bool read_disk_records(const LogicalSectorReader &read, std::uint64_t sectors,
                       std::uint32_t sector_size, const std::vector<SectorRun> &places,
                       DiskRecords &out);

// What a record holds, in words and ids, as the manifest and the "* Saved:"
// line say it: its bytes, or for a boot code the partition's first bytes as
// far as the recogniser looks (`start`, where read), for a GPT half its
// header sector.
void describe_record(SavedRecord &saved, std::span<const std::uint8_t> start = {});

// The header's sector in a GPT half's record (its first or its last, where
// "EFI PART" stands); none for any other record.
std::optional<std::uint64_t> gpt_header_sector(const SavedRecord &saved);

// The drive's records, read in one open under its lock, and its identity
// (number and path too): 0, or EXIT_DISK_FAILED with the reason said.
int read_drive_records(const Request &request, const std::vector<SectorRun> &places,
                       DiskRecords &out);
