// What --compare and --restore-all share: the set file read and checked,
// the drive read in one open, and each record of the set held against the
// drive's bytes at its place, with the drive's records that the set lacks.
#pragma once

#include "actions.h"
#include "set_disk.h"
#include "set_file.h"

#include "mbr/boot_record_set.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class RecordStatus : std::uint8_t { same, differs, missing, added };

// "same", "differs", "missing", "new".
const char *record_status_word(RecordStatus status);

struct RecordComparison {
    RecordStatus status = RecordStatus::same;
    const SavedRecord *saved = nullptr; // the set's; for a new record the drive's
    std::size_t place = 0;              // of a set's record, its index in DiskRecords::places
    std::vector<RecordDifference> differences{};
};

struct SetComparison {
    BootRecordSet set;
    DiskRecords disk;
    bool other_disk = false;
    std::vector<RecordComparison> records; // the set's in its order, then the new ones
    int differing = 0;                     // differs, missing or new
};

// Reads the set file named by the request and checks it: 0, or
// EXIT_FILE_FAILED with what is wrong said; a record that fails its CRC-32
// is said with `damaged_tail` after it ("" or "; nothing was written").
int read_set_file(const Request &request, const char *damaged_tail, BootRecordSet &set);

// Reads the drive and holds the set against it, warning of a set of
// another disk: 0, or the drive's failure status.
int compare_with_drive(const Request &request, SetComparison &comparison);

// The drive's bytes at the place of a set's record (empty when missing).
const std::vector<std::uint8_t> &bytes_now(const SetComparison &comparison,
                                           const RecordComparison &record);

// "differs  NAME" and a tab-indented line for each difference, as
// --compare says it (`differences` those to say).
void print_record_lines(std::FILE *stream, const RecordComparison &record,
                        const std::vector<RecordDifference> &differences);
