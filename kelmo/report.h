// What kelmo says once -b, -w or -i has done its work, was answered no or
// was a dry run: the result line, or with --json one JSON document in its
// place. A run that fails says neither.
#pragma once

#include "actions.h"
#include "partition_target.h"

#include "cli/partitions.h"
#include "mbr/boot_record.h"
#include "mbr/sector.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ActionReport {
    // "backup", "write", "install"; "from-copy", "to-copy", "gpt-from-backup", "gpt-from-primary"
    const char *action = "";
    std::optional<Sector> mbr{};             // the drive's sector 0 as the run found it
    const DrivePartitions *tables = nullptr; // its tables, where the run read them
    std::uint64_t sector = 0;                // the first sector on the drive
    std::uint64_t bytes = 0;                 // saved, or the file's bytes written
    bool written = false;
    bool dry_run = false;
    std::optional<BootRecord> file{};   // what the file holds (a repair's source)
    std::optional<BootRecord> before{}; // the drive's sector before the run
    std::optional<BootRecord> after{};  // and after it, as read back
};

// The document of the report on standard output, with the run's warnings.
void print_action_json(const Request &request, const ActionReport &report);

// After a save of sector `sector` of the drive: "* Saved: ..." from what
// its span holds (judged) and, with --json, the document of the backup,
// the file judged from the saved sector alone at `place`.
void say_backup(const Request &request, ConstSectorSpan saved, const BootRecord &judged,
                std::uint64_t sector, Place place, const Sector &mbr,
                const DrivePartitions &tables);

// line on standard output, or the document in its place.
void print_result(const Request &request, const std::string &line, const ActionReport &report);

// The report of -w or -i before the write: the drive's sector 0 as read
// (empty when it could not be), what it and the file's bytes over it
// (mbr, n of them) hold.
ActionReport sector_zero_report(const Request &request, const char *action,
                                const std::vector<std::uint8_t> &drive_sector, ConstSectorSpan mbr,
                                long n);

// The report of -p N -w or -i before the write: the drive, the partition's
// first sector and what the file and that sector hold.
ActionReport partition_report(const Request &request, const char *action,
                              const PartitionTarget &target, ConstSectorSpan file);
