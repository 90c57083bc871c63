// kelmo -w: an MBR from a file to the drive, after the question.
#include "actions.h"
#include "report.h"
#include "write_input.h"
#include "write_sequence.h"

#include "cli/boot_records.h"
#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/partitions.h"
#include "cli/warnings.h"
#include "device/sector_io.h"
#include "mbr/mbr.h"

#include <algorithm>
#include <cstdio>
#include <optional>

// What a new table does to the drive, said before the question: its disk
// signature, its GUID partition table, partitions past its end, and a disk
// whose partitions are in use.
namespace
{

// Only speaks; nothing here stops the write. The caller makes sure that `before` is not empty,
// since its first 512 bytes are viewed without a check. When the table stays the same, the early
// return also skips the checks on the drive's end and on its use.
void warn_before_write(const Request &request, ConstSectorSpan mbr,
                       const std::vector<std::uint8_t> &before)
{
    auto drive_hex = static_cast<unsigned>(request.drive);
    ConstSectorSpan old(before.data(), SAVED_SECTOR_SIZE);
    warn_of_sector_size(request.drive, old);
    // The new sector already has the drive's bytes wherever the file gave none, so a file too
    // short to reach the signature leaves both sides equal and nothing is said.
    if (disk_signature(mbr) != disk_signature(old))
        std::fprintf(stderr, "* This changes the disk signature of drive %02X from %08X to %08X.\n",
                     drive_hex, static_cast<unsigned>(disk_signature(old)),
                     static_cast<unsigned>(disk_signature(mbr)));
    // Read also for a kept table: a damaged primary copy is said either way.
    bool holds_gpt = read_drive_partitions(request.drive, old, false).gpt.has_value();
    // The rest is about a new table: a file that keeps the drive's has none.
    if (same_partition_table(mbr, before))
        return;
    bool protective = has_protective_entry(mbr);
    // This test and the next cover the two mismatches. A protective entry on a drive with a GUID
    // partition table, or neither of them, passes without a word.
    if (holds_gpt && !protective)
        warn(WarningId::new_table_beside_gpt,
             "Drive %02X holds a GUID partition table; after this write it also holds a different "
             "MBR table, and tools will disagree about its partitions.\n",
             drive_hex);
    if (protective && !holds_gpt)
        warn(WarningId::protects_missing_gpt,
             "The new table of drive %02X protects a GUID partition table that the drive does not "
             "hold.\n",
             drive_hex);
    // Without a known sector count there is nothing to compare with, and the check on the entries
    // is left out.
    if (std::optional<std::uint64_t> sectors = drive_sector_count(drive_of(request.drive))) {
        for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i) {
            // Widened before the addition: first sector 4294965248 with 4096 sectors gives
            // 4294969344, where a 32-bit sum would wrap to 2048 and seem to fit.
            std::uint64_t end =
                std::uint64_t{pt_long(mbr, i, PT_FirstSector)} + pt_long(mbr, i, PT_TotalSector);
            // `end` is one past the last sector, so a partition that fills the drive exactly is
            // accepted: 2048 + 2048 = 4096 passes on a drive of 4096 sectors and warns on one of
            // 4095.
            if (entry_holds_space(mbr, i) && end > *sectors)
                warn(WarningId::new_partition_past_end,
                     "Partition %d of the new table ends past the end of drive %02X (%llu "
                     "sectors).\n",
                     i + 1, drive_hex, static_cast<unsigned long long>(*sectors));
        }
    }
    // A query that fails counts as not in use and gives no warning.
    bool in_use = false;
    if (disk_ok(drive_in_use(drive_of(request.drive), in_use)) && in_use)
        warn(WarningId::drive_in_use,
             "Drive %02X is in use; the system will keep its old partition table until it "
             "restarts.\n",
             drive_hex);
}

} // namespace

// Reads the input, says what the write would change, then hands a plan of one range to run_write,
// which asks and writes. The status is 0 after a declined question or a dry run too, so it does
// not prove that the drive was written.
int write_mbr_from_file(const Request &request)
{
    SectorZeroInput input;
    if (int status = read_sector_zero_input(request, SAVED_SECTOR_SIZE, input); status != 0)
        return status;
    const Sector &mbr = input.mbr;
    const std::vector<std::uint8_t> &before = input.drive;
    // Chooses the wording only; a sector without a valid signature still goes on to the question.
    // The signature is looked for in the merged sector, so a short file can pass on the drive's
    // own signature bytes, while an empty file gets the second message.
    if (input.n != 0 && mbr_signature_ok(mbr))
        std::fputs("Writing MBR can damage your partition table.\n", stderr);
    else
        std::fprintf(stderr, "The file loaded (%ld bytes) seems corrupted.\n", input.n);
    // Empty means that the drive's sector could not be read. The write goes on only because the
    // file gave all 512 bytes, and there is no old table to compare with.
    if (!before.empty()) {
        print_drive_identity(request.drive);
        std::fprintf(stderr,
                     same_partition_table(mbr, before)
                         ? "* The partition table of drive %02X stays as it is.\n"
                         : "* This replaces the partition table of drive %02X.\n",
                     static_cast<unsigned>(request.drive));
        say_file_and_drive(request.drive, mbr, ConstSectorSpan(before.data(), SAVED_SECTOR_SIZE));
        warn_before_write(request, mbr, before);
    }
    warn_of_file_length(request, input.length, SAVED_SECTOR_SIZE);
    // `declined` is also the result text of a dry run. `file_bytes` caps the count reported after
    // the write: with a file of 440 bytes the report says at most 440, though the range below
    // covers 512.
    WritePlan plan{.declined = "MBR not written",
                   .result_line =
                       [&request](const ActionReport &) {
                           return formatted("MBR from %s wrote to %02X sucessfully\n",
                                            request.file_name.c_str(),
                                            static_cast<unsigned>(request.drive));
                       },
                   .file_bytes = static_cast<std::uint64_t>(input.n),
                   .place = Place::disk_start,
                   .report = sector_zero_report(request, "write", before, mbr, input.n)};
    // The range is the whole merged sector, including bytes taken from the drive. `before` goes
    // along with the write so that a sector altered during the wait is noticed, and `changed` is
    // what is then said.
    plan.ranges.push_back(
        {.bytes = {mbr.begin(), mbr.end()},
         .before = before,
         .changed = formatted("The MBR of drive %02X changed while waiting for the answer; "
                              "nothing written.\n",
                              static_cast<unsigned>(request.drive)),
         .failure = "Cannot write MBR\n"});
    return run_write(request, plan);
}
