// What kelmo's actions on a partition's boot sector (-p N) share: the
// partition the number names, its first sectors, the sector file, and what
// is never written.
#include "partition_target.h"
#include "actions.h"
#include "report.h"

#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/partitions.h"
#include "device/sector_io.h"
#include "files/error_text.h"
#include "files/input_file.h"
#include "mbr/gpt.h"
#include "mbr/mbr.h"
#include "mbr/table_places.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>

namespace
{

// The header of the GPT copy that was not taken, where it is on the disk and checks out.
std::optional<GptHeader> other_gpt_header(DriveNo drive, const GptTable &table)
{
    std::optional<GptHeader> other;
    read_through_one_open(drive, [&](const DriveView &view, const SectorRunReader &read) {
        if (!view.sectors || *view.sectors == 0)
            return;
        std::uint64_t lba =
            table.copy == GptCopy::primary ? table.header.other_lba : GPT_PRIMARY_LBA;
        std::vector<std::uint8_t> sector(view.sector_size);
        if (lba >= *view.sectors || !read(lba, sector))
            return;
        if (GptHeaderCheck check = check_gpt_header(sector, lba, *view.sectors);
            check.fault == GptFault::none)
            other = check.header;
    });
    return other;
}

} // namespace

int read_partition_target(const Request &request, PartitionTarget &target)
{
    auto drive = drive_of(request.drive);
    if (!report_disk(request.drive, read_sector(target.mbr, 0, drive))) {
        std::fputs("Cannot read MBR!\n", stderr);
        return EXIT_DISK_FAILED;
    }
    warn_of_sector_size(request.drive, target.mbr);
    target.number = request.partition;
    std::vector<NumberedPartition> all;
    target.part =
        find_partition(target.mbr, request.partition, request.drive, &target.tables, &all);
    if (!target.part.exists)
        refuse_partition_number(std::to_string(request.partition).c_str(), all, request.drive);
    // bootpull saves sector 0 in its place; kelmo names no sector it was not asked for.
    if (is_empty_entry(target.part)) {
        std::fprintf(stderr, "Partition %d of drive %02X is empty.\n", target.number,
                     static_cast<unsigned>(request.drive));
        return EXIT_REFUSED;
    }
    return 0;
}

int read_target_start(const Request &request, PartitionTarget &target)
{
    // The reason a first sector cannot be read is the single read's.
    target.start = read_partition_start(request.drive, target.part.first, target.part.sectors,
                                        place_of(target.part));
    if (target.start.bytes.empty()) {
        Sector probe{};
        report_disk(request.drive,
                    read_sector_at(probe, target.part.first, drive_of(request.drive)));
        std::fputs("Cannot read sector!\n", stderr);
        return EXIT_DISK_FAILED;
    }
    return 0;
}

std::optional<TableStructure> table_under(const PartitionTarget &target, std::uint32_t drive_value,
                                          std::uint64_t sector)
{
    DriveNo drive = drive_of(drive_value);
    const DriveInfo *info = drive_info(drive);
    std::optional<GptHeader> other;
    if (target.tables.gpt)
        other = other_gpt_header(drive, *target.tables.gpt);
    std::vector<TablePlace> places =
        table_places({.sector_size = info != nullptr ? info->sector_size : SAVED_SECTOR_SIZE,
                      .sectors = drive_sector_count(drive),
                      .gpt = target.tables.gpt ? &*target.tables.gpt : nullptr,
                      .other_gpt = other ? &*other : nullptr,
                      .chains = target.tables.chains,
                      .labels = target.tables.labels});
    return overlapped_structure(
        places, sector, info != nullptr ? info->sector_size : SAVED_SECTOR_SIZE, SAVED_SECTOR_SIZE);
}

const char *never_written(const PartitionTarget &target, std::uint32_t drive_value)
{
    const NumberedPartition &part = target.part;
    if (std::optional<TableKind> table = table_at_start(part))
        return structure_name(*table);
    if (is_unused_entry(part))
        return "an empty entry";
    if (std::optional<TableStructure> table = table_under(target, drive_value, part.first))
        return structure_name(*table);
    const DriveInfo *info = drive_info(drive_of(drive_value));
    const BootRecord &record = target.start.record;
    if (never_overwritten(record, info != nullptr ? info->sector_size : SAVED_SECTOR_SIZE))
        return contents_name(record.contents);
    return nullptr;
}

int refuse_unwritable(const PartitionTarget &target, std::uint32_t drive_value)
{
    const char *what = never_written(target, drive_value);
    if (what == nullptr)
        return 0;
    std::fprintf(stderr,
                 "Partition %d of drive %02X begins with %s, not a boot sector; kelmo does not "
                 "write it.\n",
                 target.number, static_cast<unsigned>(drive_value), what);
    return EXIT_DISK_FAILED;
}

int read_boot_sector_file(const std::string &name, Sector &sector, long long &length)
{
    std::FILE *file = nullptr;
    if (open_file_to_read(name.c_str(), file) != FileStatus::ok) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error_text(errno).c_str());
        return EXIT_FILE_FAILED;
    }
    std::size_t n = std::fread(sector.data(), 1, sector.size(), file);
    bool failed = std::ferror(file) != 0;
    int saved_errno = errno;
    std::optional<std::uint64_t> size = regular_file_length(file);
    std::fclose(file);
    if (failed) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error_text(saved_errno).c_str());
        return EXIT_FILE_FAILED;
    }
    length = size ? static_cast<long long>(*size) : static_cast<long long>(n);
    if (n < SAVED_SECTOR_SIZE) {
        std::fprintf(stderr, "%s holds %lld bytes; a boot sector holds 512.\n", name.c_str(),
                     static_cast<long long>(n));
        return EXIT_FILE_FAILED;
    }
    return 0;
}

std::string holds_text(const BootRecord &record)
{
    return std::string(contents_name(record.contents)) + ", boot code " +
           boot_code_text(record.code);
}

void print_partition_line(std::uint32_t drive_value, const PartitionTarget &target)
{
    const DriveInfo *info = drive_info(drive_of(drive_value));
    std::uint64_t size = info != nullptr ? info->sector_size : SAVED_SECTOR_SIZE;
    std::fprintf(stderr,
                 "* Partition %d of drive %02X: first sector %" PRIu64 ", %" PRIu64
                 " sectors (%s).\n",
                 target.number, static_cast<unsigned>(drive_value), target.part.first,
                 target.part.sectors, size_text(target.part.sectors * size).c_str());
}

void say_partition_now(int number, const std::vector<std::uint8_t> &now)
{
    if (now.size() < SAVED_SECTOR_SIZE)
        return;
    std::fprintf(stderr, "* Partition %d now holds %s.\n", number,
                 holds_text(read_boot_record(std::span<const std::uint8_t>(now))).c_str());
}

int read_write_target(const Request &request, Sector &file, long long &length,
                      PartitionTarget &target)
{
    if (int status = read_boot_sector_file(request.file_name, file, length); status != 0)
        return status;
    if (int status = read_partition_target(request, target); status != 0)
        return status;
    if (int status = read_target_start(request, target); status != 0)
        return status;
    return refuse_unwritable(target, request.drive);
}

void print_write_target(std::uint32_t drive_value, const PartitionTarget &target,
                        const BootRecord &file)
{
    print_drive_identity(drive_value);
    print_partition_line(drive_value, target);
    std::fprintf(stderr, "* The file holds %s; partition %d holds %s.\n", holds_text(file).c_str(),
                 target.number, holds_text(target.start.record).c_str());
}

int partition_write_failed(std::uint32_t drive_value, int number, const DiskResult &result,
                           const char *failure)
{
    if (result.error == DiskError::partition_in_use) {
        report_partition_in_use(drive_value, number, result);
        return seen_through(EXIT_DISK_FAILED);
    }
    if (!report_disk(drive_value, result)) {
        std::fputs(failure, stderr);
        return seen_through(EXIT_DISK_FAILED);
    }
    return 0;
}

ActionReport partition_report(const Request &request, const char *action,
                              const PartitionTarget &target, ConstSectorSpan file)
{
    return {.action = action,
            .mbr = target.mbr,
            .tables = &target.tables,
            .sector = target.part.first,
            .dry_run = request.dry_run,
            .file = read_boot_record(file),
            .before = target.start.record};
}

void report_partition_write(const Request &request, ActionReport &report, std::uint64_t bytes,
                            const std::vector<std::uint8_t> &now, const std::string &line)
{
    report.bytes = bytes;
    report.written = true;
    if (now.size() >= SAVED_SECTOR_SIZE)
        report.after = read_boot_record(std::span<const std::uint8_t>(now));
    print_result(request, line, report);
    flush_standard_output();
    say_partition_now(request.partition, now);
}

int refuse_before_question(const Request &request, const PartitionTarget &target,
                           std::span<const std::uint64_t> sectors)
{
    if (int status = refuse_doubtful_sector_size(request); status != 0)
        return status;
    for (std::uint64_t sector : sectors) {
        std::string device;
        DiskResult users = sector_in_use(drive_of(request.drive), sector, device);
        if (users.error == DiskError::partition_in_use) {
            report_partition_in_use(request.drive, target.number, users, device.c_str());
            return EXIT_DISK_FAILED;
        }
        if (!report_disk(request.drive, users))
            return EXIT_DISK_FAILED;
    }
    return 0;
}
