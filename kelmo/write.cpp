// kelmo -w: an MBR from a file to the drive, after the question.
#include "actions.h"
#include "report.h"

#include "cli/boot_records.h"
#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/partitions.h"
#include "cli/prompt.h"
#include "cli/warnings.h"
#include "device/sector_io.h"
#include "files/interrupts.h"
#include "mbr/mbr.h"

#include <algorithm>
#include <cstdio>
#include <optional>

// What a new table does to the drive, said before the question: its disk
// signature, its GUID partition table, partitions past its end, and a disk
// whose partitions are in use.
namespace
{

void warn_before_write(const Request &request, ConstSectorSpan mbr,
                       const std::vector<std::uint8_t> &before)
{
    auto value = static_cast<unsigned>(request.drive);
    ConstSectorSpan old(before.data(), SAVED_SECTOR_SIZE);
    warn_of_sector_size(request.drive, old);
    if (disk_signature(mbr) != disk_signature(old))
        std::fprintf(stderr, "* This changes the disk signature of drive %02X from %08X to %08X.\n",
                     value, static_cast<unsigned>(disk_signature(old)),
                     static_cast<unsigned>(disk_signature(mbr)));
    // Read also for a kept table: a damaged primary copy is said either way.
    bool holds_gpt = read_drive_partitions(request.drive, old, false).gpt.has_value();
    // The rest is about a new table: a file that keeps the drive's has none.
    if (same_partition_table(mbr, before))
        return;
    bool protective = has_protective_entry(mbr);
    if (holds_gpt && !protective)
        warn("Drive %02X holds a GUID partition table; after this write it also holds a different "
             "MBR table, and tools will disagree about its partitions.\n",
             value);
    if (protective && !holds_gpt)
        warn("The new table of drive %02X protects a GUID partition table that the drive does not "
             "hold.\n",
             value);
    if (std::optional<std::uint64_t> sectors = drive_sector_count(drive_of(request.drive))) {
        for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i) {
            std::uint64_t end =
                std::uint64_t{pt_long(mbr, i, PT_FirstSector)} + pt_long(mbr, i, PT_TotalSector);
            if (entry_holds_space(mbr, i) && end > *sectors)
                warn("Partition %d of the new table ends past the end of drive %02X (%llu "
                     "sectors).\n",
                     i + 1, value, static_cast<unsigned long long>(*sectors));
        }
    }
    bool in_use = false;
    if (disk_ok(drive_in_use(drive_of(request.drive), in_use)) && in_use)
        warn("Drive %02X is in use; the system will keep its old partition table until it "
             "restarts.\n",
             value);
}

} // namespace

int write_mbr_from_file(const Request &request)
{
    Sector mbr{};
    std::vector<std::uint8_t> before;
    long n = 0;
    long long length = 0;
    if (int status = read_drive_and_file(request, mbr, before, SAVED_SECTOR_SIZE, n, length);
        status != 0)
        return status;
    if (n != 0 && mbr_signature_ok(mbr))
        std::fputs("Writing MBR can damage your partition table.\n", stderr);
    else
        std::fprintf(stderr, "The file loaded (%ld bytes) seems corrupted.\n", n);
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
    warn_of_file_length(request, length, SAVED_SECTOR_SIZE);
    ActionReport report = sector_zero_report(request, "write", before, mbr, n);
    if (int status = refuse_doubtful_sector_size(request); status != 0)
        return status;
    if (request.dry_run)
        return dry_run_ends(request, "MBR not written", report);
    if (request.yes)
        std::fputs("* Answered yes (--yes).\n", stderr);
    else if (!ask_yes_no()) {
        print_result(request, "MBR not written\n", report);
        return 0;
    }
    // The answer may come long after the question: the MBR must still be the one shown.
    hold_interrupts();
    SectorWrite write = write_sector({.image = mbr, .before = &before}, drive_of(request.drive));
    if (write.result.error == DiskError::changed) {
        warn("The MBR of drive %02X changed while waiting for the answer; nothing written.\n",
             static_cast<unsigned>(request.drive));
        return seen_through(EXIT_DISK_FAILED);
    }
    if (!report_disk(request.drive, write.result)) {
        std::fputs("Cannot write MBR\n", stderr);
        return seen_through(EXIT_DISK_FAILED);
    }
    if (!request.json) {
        std::printf("MBR from %s wrote to %02X sucessfully\n", request.file_name.c_str(),
                    static_cast<unsigned>(request.drive));
        flush_standard_output();
    }
    report_table_view(request.drive, write);
    if (request.json) {
        report.bytes = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), write.written);
        report.written = true;
        report.after = record_of(write.now, true);
        print_action_json(request, report);
    }
    return seen_through(0);
}
