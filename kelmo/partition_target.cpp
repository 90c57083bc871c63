// What kelmo's actions on a partition's boot sector (-p N) share: the
// partition the number names, its first sectors, the sector file, and what
// is never written.
#include "partition_target.h"
#include "actions.h"
#include "report.h"
#include "write_input.h"
#include "write_sequence.h"

#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/partitions.h"
#include "device/sector_io.h"
#include "mbr/gpt.h"
#include "mbr/mbr.h"
#include "mbr/table_places.h"

#include <algorithm>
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

// The first 512 bytes of a boot-sector file; a shorter file is refused with
// its line (EXIT_FILE_FAILED). length is the file's whole length.
int read_boot_sector_file(const std::string &name, Sector &sector, long long &length)
{
    WriteFile file;
    if (int status = read_write_file(name, SAVED_SECTOR_SIZE, std::nullopt, file); status != 0)
        return status;
    length = file.length;
    if (file.bytes.size() < SAVED_SECTOR_SIZE) {
        std::fprintf(stderr, "%s holds %lld bytes; a boot sector holds 512.\n", name.c_str(),
                     static_cast<long long>(file.bytes.size()));
        return EXIT_FILE_FAILED;
    }
    std::ranges::copy(file.bytes, sector.begin());
    return 0;
}

} // namespace

int read_partition_target(const Request &request, PartitionTarget &target)
{
    target.number = request.partition;
    if (int status = read_numbered_partition(request.drive, request.partition,
                                             std::to_string(request.partition), target.mbr,
                                             target.part, &target.tables);
        status != 0)
        return status;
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

std::optional<TableStructure> table_under(const PartitionTarget &target, std::uint32_t drive_number,
                                          std::uint64_t sector, std::uint64_t bytes)
{
    DriveNo drive = drive_of(drive_number);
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
    return overlapped_structure(places, sector,
                                info != nullptr ? info->sector_size : SAVED_SECTOR_SIZE,
                                static_cast<std::size_t>(bytes));
}

const char *never_written(const PartitionTarget &target, std::uint32_t drive_number)
{
    const NumberedPartition &part = target.part;
    if (std::optional<TableKind> table = table_at_start(part))
        return structure_name(*table);
    if (is_unused_entry(part))
        return "an empty entry";
    if (std::optional<TableStructure> table = table_under(target, drive_number, part.first))
        return structure_name(*table);
    const DriveInfo *info = drive_info(drive_of(drive_number));
    const BootRecord &record = target.start.record;
    if (never_overwritten(record, info != nullptr ? info->sector_size : SAVED_SECTOR_SIZE))
        return contents_name(record.contents);
    return nullptr;
}

int refuse_unwritable(const PartitionTarget &target, std::uint32_t drive_number)
{
    const char *what = never_written(target, drive_number);
    if (what == nullptr)
        return 0;
    std::fprintf(stderr,
                 "Partition %d of drive %02X begins with %s, not a boot sector; kelmo does not "
                 "write it.\n",
                 target.number, static_cast<unsigned>(drive_number), what);
    return EXIT_DISK_FAILED;
}

std::string holds_text(const BootRecord &record)
{
    // A table away from sector 0 says how many partitions it holds.
    std::string contents = record.contents == Contents::mbr && record.place != Place::disk_start
                               ? contents_text(record)
                               : contents_name(record.contents);
    return contents + ", boot code " + boot_code_text(record.code);
}

void print_partition_line(std::uint32_t drive_number, const PartitionTarget &target)
{
    const DriveInfo *info = drive_info(drive_of(drive_number));
    std::uint64_t size = info != nullptr ? info->sector_size : SAVED_SECTOR_SIZE;
    std::fprintf(stderr,
                 "* Partition %d of drive %02X: first sector %" PRIu64 ", %" PRIu64
                 " sectors (%s).\n",
                 target.number, static_cast<unsigned>(drive_number), target.part.first,
                 target.part.sectors, size_text(target.part.sectors * size).c_str());
}

void say_partition_now(int number, const BootRecord &now)
{
    std::fprintf(stderr, "* Partition %d now holds %s.\n", number, holds_text(now).c_str());
}

int read_boot_sector_input(const Request &request, BootSectorInput &input)
{
    if (int status = read_boot_sector_file(request.file_name, input.file, input.length);
        status != 0)
        return status;
    PartitionTarget &target = input.target;
    if (int status = read_partition_target(request, target); status != 0)
        return status;
    if (int status = read_target_start(request, target); status != 0)
        return status;
    return refuse_unwritable(target, request.drive);
}

WritePlan boot_sector_plan(const Request &request, const char *action, const BootSectorInput &input,
                           const char *declined)
{
    const PartitionTarget &target = input.target;
    WritePlan plan{.declined = declined,
                   .file_bytes = SAVED_SECTOR_SIZE,
                   .place = place_of(target.part),
                   .judged_room = target.part.sectors,
                   .report = partition_report(request, action, target, input.file)};
    plan.ranges.push_back({.first = target.part.first,
                           .bytes = {input.file.begin(), input.file.end()},
                           .partition = target.number,
                           .says_what_it_holds = true});
    return plan;
}

void print_write_target(std::uint32_t drive_number, const PartitionTarget &target,
                        const BootRecord &file)
{
    print_drive_identity(drive_number);
    print_partition_line(drive_number, target);
    std::fprintf(stderr, "* The file holds %s; partition %d holds %s.\n", holds_text(file).c_str(),
                 target.number, holds_text(target.start.record).c_str());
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
