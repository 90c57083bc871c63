// kelmo -p N -i: boot code from a file into a partition's boot sector while
// its BPB stays, with the care of the MBR's install.
#include "actions.h"
#include "partition_target.h"
#include "report.h"

#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/warnings.h"
#include "device/sector_io.h"
#include "files/interrupts.h"

#include <cstdio>
#include <optional>
#include <vector>

namespace
{

// Where no BPB can be kept, or the file's code cannot run: said, EXIT_DISK_FAILED.
int refuse_install(const PartitionTarget &target, std::uint32_t drive_value, const BootRecord &file,
                   const BootRecord &on_disk)
{
    const int n = target.number;
    const auto value = static_cast<unsigned>(drive_value);
    if (on_disk.contents == Contents::exfat) {
        std::fprintf(stderr,
                     "Partition %d of drive %02X holds exFAT, whose boot region checksum an "
                     "install would break.\n",
                     n, value);
        return EXIT_DISK_FAILED;
    }
    BootSectorKind kind = boot_sector_kind(on_disk.contents);
    if (kind == BootSectorKind::none) {
        std::fprintf(stderr,
                     "Partition %d of drive %02X holds %s, not a FAT or NTFS boot sector;\n", n,
                     value, contents_name(target.start.record.contents));
        std::fputs("-i installs boot code only there (use -w to write a whole sector).\n", stderr);
        return EXIT_DISK_FAILED;
    }
    if (BootSectorKind made_for = boot_sector_kind(file.contents);
        made_for != BootSectorKind::none && made_for != kind) {
        std::fprintf(stderr,
                     "Partition %d of drive %02X holds %s; the file's boot code is made for %s and "
                     "does not run there.\n",
                     n, value, contents_name(on_disk.contents), contents_name(file.contents));
        return EXIT_DISK_FAILED;
    }
    return 0;
}

} // namespace

int install_boot_sector(const Request &request)
{
    Sector file{};
    long long length = 0;
    PartitionTarget target;
    if (int status = read_write_target(request, file, length, target); status != 0)
        return status;
    BootRecord written = read_boot_record(file);
    BootRecord on_disk = read_boot_record(
        std::span<const std::uint8_t>(target.start.bytes).first(SAVED_SECTOR_SIZE));
    if (int status = refuse_install(target, request.drive, written, on_disk); status != 0)
        return status;
    const int n = target.number;
    const auto value = static_cast<unsigned>(request.drive);
    ByteRange kept = *kept_bpb_range(boot_sector_kind(on_disk.contents));
    print_write_target(request.drive, target, written);
    // The rest of the code lies in sectors the install leaves as they are.
    BootCode code = read_boot_code(file, on_disk.contents);
    if (code.continues_in != nullptr)
        warn("%s boot code goes on in sectors %s of partition %d, which stay as they are.\n",
             boot_code_text(code).c_str(), code.continues_in, n);
    warn_of_file_length(request, length, SAVED_SECTOR_SIZE);
    ActionReport report = partition_report(request, "install", target, file);
    // A copy that lies on a table's structure stays as it is.
    const std::optional<std::uint64_t> &copy_sector = target.start.backup_sector;
    bool keeps_its_copy = copy_sector && !target.start.backup.empty() &&
                          check_backup(target.start.record, target.start.bytes,
                                       target.start.backup) == BackupCheck::same &&
                          !table_under(target, request.drive, *copy_sector);
    std::vector<std::uint64_t> sectors{target.part.first};
    if (keeps_its_copy)
        sectors.push_back(*copy_sector);
    if (int status = refuse_before_question(request, target, sectors); status != 0)
        return status;
    if (request.dry_run)
        return dry_run_ends(request, "Bootcode not installed", report);
    hold_interrupts();
    SectorWrite write = write_sector({.sector = target.part.first,
                                      .image = file,
                                      .keep_from = kept.first,
                                      .keep_to = kept.last + 1,
                                      .partition = n},
                                     drive_of(request.drive));
    if (int status =
            partition_write_failed(request.drive, n, write.result, "Cannot install boot code\n");
        status != 0)
        return status;
    // A backup copy that was the primary's stays its copy: file system
    // checks (ntfsfix) take a copy that differs for damage.
    if (keeps_its_copy && write.now.size() >= SAVED_SECTOR_SIZE) {
        SectorWrite copy =
            write_sector({.sector = *copy_sector,
                          .image = ConstSectorSpan(write.now.data(), SAVED_SECTOR_SIZE),
                          .before = &target.start.backup_whole,
                          .partition = n},
                         drive_of(request.drive));
        if (int status =
                partition_write_failed(request.drive, n, copy.result, "Cannot install boot code\n");
            status != 0)
            return status;
    }
    auto code_bytes = static_cast<int>(SAVED_SECTOR_SIZE - (kept.last + 1 - kept.first));
    report_partition_write(request, report, static_cast<std::uint64_t>(code_bytes), write.now,
                           formatted("Bootcode from %s installed to partition %d of drive %02X "
                                     "successfully [%d bytes of boot code written, the BPB kept]\n",
                                     request.file_name.c_str(), n, value, code_bytes));
    return seen_through(0);
}
