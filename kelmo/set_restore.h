// kelmo --restore-all: which records of a set go back to the drive, in
// which order and how, or why none does. The plan is pure logic over the
// comparison (set_compare.h); set_restore.cpp asks and writes it.
#pragma once

#include "actions.h"
#include "set_compare.h"
#include "write_sequence.h"

#include <cstdint>
#include <string>
#include <vector>

// What of sector 0 a write takes: all of it, its boot code (the table and
// the disk signature kept, as -i keeps them), its table and mark, or both.
enum class SectorZeroPart : std::uint8_t { whole, boot_code, table, code_and_table };

struct RestoreItem {
    const RecordComparison *record = nullptr;
    std::vector<RecordDifference> differences{}; // those the write puts back
    SectorZeroPart part = SectorZeroPart::whole;
    int partition = 0; // the partition of the drive's table it lies in, held during the write
};

struct RestoreSkip {
    const SavedRecord *saved = nullptr;
    std::string why{}; // "LUKS is never written", "past the end of drive 80"
};

struct RestorePlan {
    std::vector<RestoreItem> items; // in the order they are written
    std::vector<RestoreSkip> skipped;
    // A refusal before the question: its line and status (0: none).
    std::string refusal;
    int status = 0;
};

// The plan of the request's --only (all records without it) over the
// comparison: a GPT's array before its header (one record's write in two),
// the backup GPT before the primary, the gap and a BIOS boot partition, the
// EBRs from the last, sector 0, then each partition's boot code and copy.
// Refused: a record that lies over a partition of the drive's table as it
// is now other than as that partition's own boot code or copy (or over its
// tables' structures), a record --only names that is never written, and a
// set of another disk without --other-disk; with it, its GPT, EBR and gap
// records are never written.
RestorePlan plan_restore(const Request &request, const SetComparison &comparison);

// The write of the plan's items (write_sequence.h): one range a record,
// two for a GPT half's header and array.
std::vector<WriteRange> restore_ranges(const Request &request, const SetComparison &comparison,
                                       const RestorePlan &plan);
