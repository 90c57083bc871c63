// kelmo's actions, a file each; main reads the command line into a Request
// and runs one of them. Each returns the run's exit status.
#pragma once

#include "mbr/sector.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class Action { list, table, json, backup, write, install };

struct Request {
    Action action = Action::list;
    std::uint32_t drive = DEFAULT_DRIVE;
    std::string file_name;
    bool yes = false;     // -w: the question answered yes without reading standard input
    bool dry_run = false; // -w, -i: everything up to the write, nothing written
    int partition = 0;    // -p N: the partition's first sector, not sector 0 (0: none)
    bool json = false;    // --json: the view's or the action's result as a JSON document
};

int list_partitions(const Request &request);
// --table and --json: the partitions as fdisk -l shows them, and as a JSON document.
int show_table(const Request &request);
int show_json(const Request &request);
int backup_mbr(const Request &request);
int write_mbr_from_file(const Request &request);
int install_from_file(const Request &request);

// The same actions on a partition's first sector (-p N); the view also as
// a JSON document (--json).
int show_boot_sector(const Request &request);
int backup_boot_sector(const Request &request);
int write_boot_sector(const Request &request);
int install_boot_sector(const Request &request);

// What -w and -i share.

// Reads the drive's whole logical sector 0 (empty when it cannot be read)
// and the file's first bytes over the drive's MBR. The file is opened before
// the drive is touched. Bytes that neither the drive nor the file gave must
// never reach the disk: covered is how many leading bytes will be written.
// A failed read is explained before anything is asked or written.
// length is the file's whole length (as far as 1 MiB for a pipe or a device).
int read_drive_and_file(const Request &request, SectorSpan mbr,
                        std::vector<std::uint8_t> &drive_sector, std::size_t covered, long &n,
                        long long &length);

// The warning on a file that holds fewer bytes than the write takes from it
// (`used`; an empty one writes nothing of its own) or more than 512.
void warn_of_file_length(const Request &request, long long length, std::size_t used);

// Before the question of any write, also in a dry run: a drive whose sector
// size does not fit its table (sector_size_in_doubt) is not written. 0, or
// EXIT_DISK_FAILED with its line said.
int refuse_doubtful_sector_size(const Request &request);

// A write to the disk, its read-back, the re-read of the table and what the
// run says of them are seen through before an interrupt ends the run: what
// was said is flushed, then interrupts that came meanwhile take effect.
int seen_through(int status);
