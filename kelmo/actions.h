// kelmo's actions, a file each; main reads the command line into a Request
// and runs one of them. Each returns the run's exit status.
#pragma once

#include "mbr/sector.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class Action {
    list,
    table,
    json,
    backup,
    write,
    install,
    // the repairs from the copies a disk keeps: a boot sector from its file
    // system's backup copy and back (-p N), a GPT half from the other
    from_copy,
    to_copy,
    gpt_from_backup,
    gpt_from_primary,
    // a set of a drive's boot records: saved, compared, written back
    backup_all,
    compare,
    restore_all,
};

// What --only names of a set's records (none given: every record).
struct SetChoice {
    bool given = false;
    bool mbr = false;       // sector 0 whole
    bool boot_code = false; // sector 0's boot code, its table and disk signature kept
    bool table = false;     // sector 0's table and mark, the EBRs and the GPT
    bool gpt = false;
    bool ebr = false;
    bool gap = false;              // the gap and a BIOS boot partition
    std::vector<int> partitions{}; // a partition's boot code and its copy
};

struct Request {
    Action action = Action::list;
    std::uint32_t drive = DEFAULT_DRIVE;
    std::string file_name;
    bool yes = false;        // -w: the question answered yes without reading standard input
    bool dry_run = false;    // -w, -i: everything up to the write, nothing written
    int partition = 0;       // -p N: the partition's first sector, not sector 0 (0: none)
    bool json = false;       // --json: the view's or the action's result as a JSON document
    SetChoice only;          // --restore-all --only
    bool other_disk = false; // --restore-all --other-disk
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

// -p N --from-copy and --to-copy: the boot sectors from the file system's
// backup copy, or onto it (partition_copy.cpp).
int copy_boot_sectors(const Request &request);
// --gpt-from-backup and --gpt-from-primary: a GPT half rebuilt from the
// other (gpt_rebuild.cpp).
int rebuild_gpt(const Request &request);
// A drive's boot records and a set of them (set_file.h): saved, compared
// (EXIT_SETS_DIFFER where any record differs, is missing or is new) and
// written back.
inline constexpr int EXIT_SETS_DIFFER = 3;
int backup_all(const Request &request);
int compare_set(const Request &request);
int restore_all(const Request &request);
