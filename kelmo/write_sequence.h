// The one sequence around every write of kelmo: the refusals that hold also
// in a dry run, the dry run, the question or --yes, the interrupts held, the
// checked write of each range, what is said of it, and the flush at the end.
// An action reads and says what it writes, makes a WritePlan and hands it to
// run_write; nothing else of kelmo writes to a disk.
#pragma once

#include "actions.h"
#include "report.h"

#include "device/sector_io.h"
#include "mbr/boot_record.h"
#include "mbr/sector.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Consecutive sectors written in one go, each through the checked write
// (device/sector_io.h, write_sector), in order.
struct WriteRange {
    std::uint64_t first = 0;           // the logical sector the range begins at
    std::vector<std::uint8_t> bytes{}; // sector_bytes for each sector of the range, in order
    // 512, the bytes a sector file gives; or the drive's logical sector size,
    // where whole sectors are written (a GPT half, a file system's copy).
    std::size_t sector_bytes = SAVED_SECTOR_SIZE;
    // What the sectors held when they were shown, whole logical sectors: a
    // sector that holds anything else under the disk's lock is not written,
    // nor is anything after it. Empty where they could not be read: then
    // nothing is written. None: not checked.
    std::optional<std::vector<std::uint8_t>> before{};
    // Held against other users from the probe before the question through
    // the read-back; 0 for a range of no partition.
    int partition = 0;
    // Of each sector: the leading bytes of `bytes` that go to the disk, the
    // disk signature kept, and bytes [keep_from, keep_to) that stay as the
    // drive holds them (SectorWriteRequest says how).
    std::size_t count = SAVED_SECTOR_SIZE;
    bool keep_disk_signature = false;
    std::size_t keep_from = 0;
    std::size_t keep_to = 0;
    // The bytes are those that range number `copy_of` holds once written, as
    // read back (a file system's copy of the boot sector it keeps); `bytes`
    // is then unused, and the range is left out when they were not read.
    std::optional<std::size_t> copy_of{};
    // The words for its report: the line said when its first sector no
    // longer holds `before` (empty, or a later sector of the range: said as
    // any other failure), and the line after the reason of a failed write
    // ("Cannot write MBR\n"). A range after others names them here where its
    // failure leaves them written.
    std::string changed{};
    std::string failure{};
    // After the result: "* Partition N now holds ..." from the span read back
    // (the first range's, the plan's judged_room).
    bool says_what_it_holds = false;
    // `bytes` are whole logical sectors of the drive, and `before` the same
    // sectors: one checked write takes them as one run (SectorWriteRequest::run);
    // count and the kept bytes apply to the first sector's first 512 bytes.
    bool whole = false;
    // Said on standard error once the range is written ("* Written: NAME.").
    std::string done{};
};

// A write as the action planned it, and what the run says of it.
struct WritePlan {
    std::vector<WriteRange> ranges{}; // in the order they are written; none: nothing to write
    bool asks = true;                 // -w asks first; -i writes without a question
    const char *declined = "";        // the result of a dry run or a "no" ("MBR not written")
    // The result line once every range is written, from the report as the
    // writes left it (its bytes).
    std::function<std::string(const ActionReport &)> result_line{};
    // The file's bytes the write takes: the report's bytes, as far as the
    // writes took them.
    std::uint64_t file_bytes = 0;
    Place place = Place::anywhere;  // of the reported range, for what it holds after the write
    std::size_t reported_range = 0; // the range whose first sector the report's `after` holds
    // What the reported range holds after the write is judged from its span
    // (cli/boot_records.h), read back through the partition's `judged_room`
    // sectors; none: from the sector read back alone (sector 0).
    std::optional<std::uint64_t> judged_room{};
    // Said after the line of a held range's sector that is in use, before the question.
    std::string in_use{};
    ActionReport report{}; // the JSON document's, filled in as the write goes
    // The ranges announce no partition table of their own: after the last,
    // the table of the drive is announced once and the system's view of it
    // checked, as after a write of sector 0 (a GPT half, a set's records).
    bool announces_table = false;
    // With --json, the action's own document in place of the report's
    // (written: the ranges were written, not declined).
    std::function<void(bool written)> document{};
};

// What the sequence asks and writes through: the question and the checked
// write. The unit tests put their own in.
struct WriteSeam {
    std::function<bool()> ask{};
    std::function<SectorWrite(const SectorWriteRequest &, DriveNo)> write{};
};

// The question on standard input (cli/prompt.h) and device/sector_io.h's write_sector.
const WriteSeam &disk_write_seam();

// Runs the plan: a drive whose sector size is in doubt and a held range's
// sector that is in use refuse the write, in a dry run too; a dry run or a
// "no" says the declined result (status 0); else the ranges are written with
// interrupts held, a failure said with the range's words (EXIT_DISK_FAILED),
// and after the last the result line or the JSON document (status 0).
// Whatever it ends with, what it said is flushed before an interrupt ends
// the run.
int run_write(const Request &request, WritePlan &plan, const WriteSeam &seam = disk_write_seam());

// The first 512 bytes of `sector` read as a boot record at `place`; none
// when fewer were read.
std::optional<BootRecord> record_of(const std::vector<std::uint8_t> &sector, Place place);
