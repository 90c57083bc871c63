// kelmo -p N -i: boot code from a file into a partition's boot sector while
// its BPB stays, with the care of the MBR's install.
#include "actions.h"
#include "partition_target.h"
#include "report.h"
#include "write_input.h"
#include "write_sequence.h"

#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/warnings.h"
#include "device/sector_io.h"

#include <cstdio>
#include <optional>
#include <vector>

namespace
{

// Where no BPB can be kept, or the file's code cannot run: said, EXIT_DISK_FAILED.
int refuse_install(const PartitionTarget &target, std::uint32_t drive_number,
                   const BootRecord &file, const BootRecord &on_disk)
{
    const int n = target.number;
    const auto drive_hex = static_cast<unsigned>(drive_number);
    if (on_disk.contents == Contents::exfat) {
        std::fprintf(stderr,
                     "Partition %d of drive %02X holds exFAT, whose boot region checksum an "
                     "install would break.\n",
                     n, drive_hex);
        return EXIT_DISK_FAILED;
    }
    BootSectorKind kind = boot_sector_kind(on_disk.contents);
    if (kind == BootSectorKind::none) {
        std::fprintf(stderr,
                     "Partition %d of drive %02X holds %s, not a FAT or NTFS boot sector;\n", n,
                     drive_hex, contents_name(target.start.record.contents));
        std::fputs("-i installs boot code only there (use -w to write a whole sector).\n", stderr);
        return EXIT_DISK_FAILED;
    }
    if (BootSectorKind made_for = boot_sector_kind(file.contents);
        made_for != BootSectorKind::none && made_for != kind) {
        std::fprintf(stderr,
                     "Partition %d of drive %02X holds %s; the file's boot code is made for %s and "
                     "does not run there.\n",
                     n, drive_hex, contents_name(on_disk.contents), contents_name(file.contents));
        return EXIT_DISK_FAILED;
    }
    return 0;
}

} // namespace

int install_boot_sector(const Request &request)
{
    BootSectorInput input;
    if (int status = read_boot_sector_input(request, input); status != 0)
        return status;
    const PartitionTarget &target = input.target;
    BootRecord written = read_boot_record(input.file);
    BootRecord on_disk = read_boot_record(
        std::span<const std::uint8_t>(target.start.bytes).first(SAVED_SECTOR_SIZE));
    if (int status = refuse_install(target, request.drive, written, on_disk); status != 0)
        return status;
    const int n = target.number;
    const auto drive_hex = static_cast<unsigned>(request.drive);
    ByteRange kept = *kept_bpb_range(boot_sector_kind(on_disk.contents));
    print_write_target(request.drive, target, written);
    // The rest of the code lies in sectors the install leaves as they are.
    BootCode code = read_boot_code(input.file, on_disk.contents);
    if (code.continues_in != nullptr)
        warn(WarningId::boot_code_goes_on,
             "%s boot code goes on in sectors %s of partition %d, which stay as they are.\n",
             boot_code_text(code).c_str(), code.continues_in, n);
    warn_of_file_length(request, input.length, SAVED_SECTOR_SIZE);
    auto code_bytes = static_cast<int>(SAVED_SECTOR_SIZE - (kept.last + 1 - kept.first));
    WritePlan plan = boot_sector_plan(request, "install", input, "Bootcode not installed");
    plan.asks = false;
    plan.file_bytes = static_cast<std::uint64_t>(code_bytes);
    plan.result_line = [&request, n, drive_hex, code_bytes](const ActionReport &) {
        return formatted("Bootcode from %s installed to partition %d of drive %02X successfully "
                         "[%d bytes of boot code written, the BPB kept]\n",
                         request.file_name.c_str(), n, drive_hex, code_bytes);
    };
    WriteRange &range = plan.ranges.front();
    range.keep_from = kept.first;
    range.keep_to = kept.last + 1;
    range.failure = "Cannot install boot code\n";
    // A backup copy that was the primary's stays its copy: file system
    // checks (ntfsfix) take a copy that differs for damage. A copy that lies
    // on a table's structure stays as it is.
    const std::optional<std::uint64_t> &copy_sector = target.start.backup_sector;
    if (copy_sector && !target.start.backup.empty() &&
        check_backup(target.start.record, target.start.bytes, target.start.backup) ==
            BackupCheck::same &&
        !table_under(target, request.drive, *copy_sector))
        plan.ranges.push_back({.first = *copy_sector,
                               .before = target.start.backup_whole,
                               .partition = n,
                               .copy_of = 0,
                               .failure = "Cannot install boot code\n"});
    return run_write(request, plan);
}
