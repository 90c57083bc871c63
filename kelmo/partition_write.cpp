// kelmo -p N -w: a partition's boot sector from a file, after the question,
// with the care of the MBR's write.
#include "actions.h"
#include "partition_target.h"
#include "report.h"
#include "write_input.h"
#include "write_sequence.h"

#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/warnings.h"
#include "device/sector_io.h"

#include <cinttypes>
#include <cstdio>

namespace
{

// A partition of unknown contents or of zeros gives no file system to compare with, so replacing
// its boot sector raises no warning about another one.
bool tells_from_its_first_sector(Contents contents)
{
    return contents != Contents::unknown && contents != Contents::zeros;
}

// What the file's sector does to the partition, said before the question.
void warn_before_boot_sector_write(const PartitionTarget &target, ConstSectorSpan file)
{
    const int n = target.number;
    const BootRecord &disk = target.start.record;
    BootRecord on_disk = read_boot_record(
        std::span<const std::uint8_t>(target.start.bytes).first(SAVED_SECTOR_SIZE));
    BootRecord written = read_boot_record(file);
    BpbDifference bpb = bpb_difference(written.bpb, on_disk.bpb);
    bool same_kind = written.contents == on_disk.contents;
    // The file names another kind than the partition's span holds, or holds
    // a partition table, which no partition's first sector is.
    bool other_kind =
        written.contents != disk.contents && ((tells_from_its_first_sector(written.contents) &&
                                               tells_from_its_first_sector(disk.contents)) ||
                                              written.contents == Contents::mbr);
    if ((!same_kind && tells_from_its_first_sector(on_disk.contents)) || other_kind ||
        (same_kind && boot_sector_kind(on_disk.contents) != BootSectorKind::none &&
         (bpb.serial || bpb.total_sectors))) {
        warn(WarningId::file_system_differs,
             "The file's boot sector is of another file system than partition %d holds (%s; the "
             "partition holds %s);\n",
             n, contents_name(written.contents), contents_name(disk.contents));
        warn(WarningId::file_system_differs, "after this write the partition may not mount.\n");
    }
    if (boot_sector_kind(written.contents) != BootSectorKind::none &&
        check_hidden_sectors(written, target.part.first, target.part.ebr_sector) ==
            HiddenCheck::differs)
        warn(WarningId::file_hidden_sectors_differ,
             "The file's boot sector says its partition starts at sector %" PRIu64
             " (hidden sectors); partition %d starts at %" PRIu64
             ", so DOS and Windows boot code will read the wrong sectors.\n",
             written.bpb.hidden_sectors, n, target.part.first);
    if (on_disk.contents == Contents::exfat &&
        exfat_differs_beyond_volatile(file, target.start.bytes))
        warn(WarningId::exfat_checksum,
             "exFAT checks its boot region with a checksum; after this write partition %d does not "
             "mount until the checksum is made anew.\n",
             n);
    if (target.start.backup_place && !target.start.backup.empty())
        std::fprintf(stderr,
                     "* Partition %d keeps a backup copy of its boot sector at its sector %" PRIu64
                     "; the copy is left as it is (%s).\n",
                     n, target.start.backup_place->fs_sector,
                     check_backup(disk, file, target.start.backup) == BackupCheck::same
                         ? "it is the same as the file"
                         : "it then differs");
}

} // namespace

int write_boot_sector(const Request &request)
{
    BootSectorInput input;
    if (int status = read_boot_sector_input(request, input); status != 0)
        return status;
    const PartitionTarget &target = input.target;
    const int n = target.number;
    const auto drive_hex = static_cast<unsigned>(request.drive);
    std::fprintf(stderr, "Writing a boot sector can make partition %d unreadable.\n", n);
    print_write_target(request.drive, target, read_boot_record(input.file));
    warn_before_boot_sector_write(target, input.file);
    warn_of_file_length(request, input.length, SAVED_SECTOR_SIZE);
    WritePlan plan = boot_sector_plan(request, "write", input, "Boot sector not written");
    plan.result_line = [&request, n, drive_hex](const ActionReport &) {
        return formatted("Boot sector from %s wrote to partition %d of drive %02X successfully\n",
                         request.file_name.c_str(), n, drive_hex);
    };
    WriteRange &range = plan.ranges.front();
    const DriveInfo *info = drive_info(drive_of(request.drive));
    range.before.emplace(target.start.bytes.begin(),
                         target.start.bytes.begin() + info->sector_size);
    range.changed = formatted("The boot sector of partition %d of drive %02X changed while "
                              "waiting for the answer; nothing written.\n",
                              n, drive_hex);
    range.failure = "Cannot write boot sector\n";
    return run_write(request, plan);
}
