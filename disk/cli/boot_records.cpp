#include "cli/boot_records.h"

#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/warnings.h"
#include "device/sector_io.h"
#include "mbr/mbr.h"
#include "mbr/text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>

namespace
{

std::string boot_code_of(std::span<const std::uint8_t> bytes)
{
    return boot_code_text(read_boot_record(bytes, {.place = Place::disk_start}).code);
}

} // namespace

Place place_of(const NumberedPartition &found)
{
    std::optional<TableKind> table = table_at_start(found);
    return table ? table_format(*table).place : Place::anywhere;
}

void say_saved(ConstSectorSpan sector, Place place)
{
    BootRecord record = read_boot_record(sector, {.place = place});
    std::fprintf(stderr, "* Saved: %s; boot code: %s.\n",
                 escaped_text(contents_text(record)).c_str(), boot_code_text(record.code).c_str());
}

void warn_of_boot_sector(const NumberedPartition &found, int number, std::uint32_t drive_number,
                         ConstSectorSpan sector)
{
    auto drive_hex = static_cast<unsigned>(drive_number);
    BootRecord record = read_boot_record(sector, {.place = place_of(found)});
    if (sector[511] != 0xAA) {
        warn("Boot code mark is invalid.\n");
        std::fprintf(stderr, "* The sector holds %s.\n",
                     escaped_text(sector_holds_text(read_boot_record(sector))).c_str());
    }
    if (names_sector_0(found))
        warn(is_empty_entry(found)
                 ? "Partition %d of drive %02X is empty; sector 0 (the MBR) is saved instead.\n"
                 : "Partition %d of drive %02X starts at sector 0; sector 0 (the MBR) is saved.\n",
             number, drive_hex);
    else if (std::ranges::all_of(sector, [](std::uint8_t b) { return b == 0; }))
        warn("Sector %" PRIu64 " of drive %02X holds only zeros.\n", found.first, drive_hex);
    else if (check_hidden_sectors(record, found.first, found.ebr_sector) == HiddenCheck::differs &&
             record.contents != Contents::exfat)
        warn("The boot sector of partition %d says it starts at sector %" PRIu64
             " (hidden sectors); the partition starts at %" PRIu64 ".\n",
             number, record.bpb.hidden_sectors, found.first);
}

void say_file_and_drive(std::uint32_t drive_number, ConstSectorSpan file, ConstSectorSpan drive)
{
    std::fprintf(stderr, "* The file holds %s; drive %02X holds %s.\n", boot_code_of(file).c_str(),
                 static_cast<unsigned>(drive_number), boot_code_of(drive).c_str());
}

namespace
{

// GRUB 2's next stage: past the drive's end, or a sector that holds no core.img.
void check_grub_next_stage(std::uint32_t drive_number, const BootCode &code)
{
    if (code.id != BootCodeId::grub2)
        return;
    auto drive_hex = static_cast<unsigned>(drive_number);
    std::optional<std::uint64_t> sectors;
    std::vector<std::uint8_t> next;
    read_through_one_open(drive_of(drive_number),
                          [&](const DriveView &view, const SectorRunReader &read) {
                              sectors = view.sectors;
                              if (sectors && code.next_stage_lba >= *sectors)
                                  return;
                              next.assign(view.sector_size, 0);
                              if (!read(code.next_stage_lba, next))
                                  next.clear();
                          });
    NextStageCheck check =
        check_next_stage(code, sectors.value_or(std::numeric_limits<std::uint64_t>::max()), next);
    if (check == NextStageCheck::past_end)
        warn("The GRUB 2 boot code of drive %02X loads its next stage from sector %" PRIu64
             ", past the drive's end (%" PRIu64 " sectors).\n",
             drive_hex, code.next_stage_lba, sectors.value_or(0));
    else if (check == NextStageCheck::not_diskboot)
        warn("The GRUB 2 boot code of drive %02X loads its next stage from sector %" PRIu64
             ", which does not hold GRUB's core.img.\n",
             drive_hex, code.next_stage_lba);
}

} // namespace

void say_mbr_boot_code(std::uint32_t drive_number, ConstSectorSpan mbr)
{
    auto drive_hex = static_cast<unsigned>(drive_number);
    BootRecord record = read_boot_record(mbr, {.place = Place::disk_start});
    std::fprintf(stderr, "* Boot code of drive %02X: %s.\n", drive_hex,
                 boot_code_text(record.code).c_str());
    if (std::uint32_t signature = disk_signature(mbr); signature != 0)
        std::fprintf(stderr, "* Disk signature of drive %02X: %08X.\n", drive_hex,
                     static_cast<unsigned>(signature));
    BootFlags flags = check_boot_flags(mbr, record.code);
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i)
        if ((flags.odd_mask & (1u << i)) != 0)
            warn("Partition %d of drive %02X has the boot flag %02X, neither 00 nor 80; the system "
                 "then ignores the whole table.\n",
                 i + 1, drive_hex, static_cast<unsigned>(pt_byte(mbr, i, PT_Active)));
    if (flags.active_problem && flags.active == 0)
        warn("The boot code of drive %02X starts the active partition, but no partition is "
             "active.\n",
             drive_hex);
    else if (flags.active_problem)
        warn("The boot code of drive %02X starts the active partition, but %u partitions are "
             "active.\n",
             drive_hex, flags.active);
    check_grub_next_stage(drive_number, record.code);
}

PartitionStart read_partition_start(std::uint32_t drive_number, std::uint64_t first,
                                    std::uint64_t sectors, Place where)
{
    PartitionStart start;
    read_through_one_open(drive_of(drive_number), [&](const DriveView &view,
                                                      const SectorRunReader &read) {
        const std::uint64_t size = view.sector_size;
        if (view.sectors && first >= *view.sectors)
            return;
        // Whole sectors, never past the partition or the drive.
        std::uint64_t room = std::max<std::uint64_t>(sectors, 1);
        if (view.sectors)
            room = std::min(room, *view.sectors - first);
        const std::uint64_t wanted = (BOOT_RECORD_READ_SIZE + size - 1) / size;
        std::uint64_t count = std::min(wanted, room);
        start.bytes.assign(count * size, 0);
        if (!read(first, start.bytes)) {
            start.bytes.clear();
            return;
        }
        start.record = read_boot_record(
            std::span<const std::uint8_t>(start.bytes)
                .first(std::min<std::size_t>(start.bytes.size(), BOOT_RECORD_READ_SIZE)),
            {.place = where, .ends_early = count < wanted});
        start.backup_place = backup_place(start.record);
        if (!start.backup_place)
            return;
        const BackupPlace &place = *start.backup_place;
        if (place.byte_offset + place.sector_size <= start.bytes.size()) {
            auto at = start.bytes.begin() + static_cast<std::ptrdiff_t>(place.byte_offset);
            start.backup.assign(at, at + place.sector_size);
            if (place.byte_offset % size == 0 && place.byte_offset + size <= start.bytes.size()) {
                start.backup_sector = first + place.byte_offset / size;
                start.backup_whole.assign(at, at + static_cast<std::ptrdiff_t>(size));
            }
            return;
        }
        // The copy lies further on: a second transfer of the sectors that hold it.
        std::uint64_t lead = place.byte_offset % size;
        std::uint64_t sector = first + place.byte_offset / size;
        std::uint64_t span = (lead + place.sector_size + size - 1) / size;
        if (place.byte_offset / size + span > std::max<std::uint64_t>(sectors, 1) ||
            (view.sectors && sector + span > *view.sectors))
            return;
        std::vector<std::uint8_t> copy(span * size, 0);
        if (!read(sector, copy))
            return;
        start.backup.assign(copy.begin() + static_cast<std::ptrdiff_t>(lead),
                            copy.begin() + static_cast<std::ptrdiff_t>(lead + place.sector_size));
        if (lead == 0) {
            start.backup_sector = sector;
            start.backup_whole.assign(copy.begin(),
                                      copy.begin() + static_cast<std::ptrdiff_t>(size));
        }
    });
    return start;
}

BootSectorChecks check_boot_sector(const NumberedPartition &place, const PartitionStart &start)
{
    BootSectorChecks checks;
    const BootRecord &record = start.record;
    if (record.contents != Contents::exfat)
        checks.hidden = check_hidden_sectors(record, place.first, place.ebr_sector);
    if (start.backup_place)
        checks.backup = start.backup.empty() ? BackupCheck::cannot_tell
                                             : check_backup(record, start.bytes, start.backup);
    checks.signature = start.bytes.size() >= SAVED_SECTOR_SIZE &&
                       mbr_signature_ok(ConstSectorSpan(start.bytes.data(), SAVED_SECTOR_SIZE));
    return checks;
}

void print_boot_sector_view(std::uint32_t drive_number, const NumberedPartition &place,
                            const PartitionStart &start)
{
    const DriveInfo *info = drive_info(drive_of(drive_number));
    std::uint64_t size = info != nullptr ? info->sector_size : SAVED_SECTOR_SIZE;
    const BootRecord &record = start.record;
    BootSectorChecks checks = check_boot_sector(place, start);
    std::printf("Boot sector of partition %d on drive %02X (first sector %" PRIu64 ", %" PRIu64
                " sectors, %s):\n",
                place.number, static_cast<unsigned>(drive_number), place.first, place.sectors,
                size_text(place.sectors * size).c_str());
    std::printf("\tContents: %s\n", escaped_text(contents_text(record)).c_str());
    std::printf("\tBoot code: %s\n", boot_code_text(record.code).c_str());
    if (checks.hidden != HiddenCheck::not_applicable)
        std::printf("\tHidden sectors: %" PRIu64 " (%s)\n", record.bpb.hidden_sectors,
                    checks.hidden == HiddenCheck::differs
                        ? formatted("not the partition's start %" PRIu64, place.first).c_str()
                        : "the partition's start");
    if (checks.backup)
        std::printf("\tBackup copy: sector %" PRIu64 " of the partition, %s\n",
                    start.backup_place->fs_sector,
                    checks.backup == BackupCheck::same      ? "the same"
                    : checks.backup == BackupCheck::differs ? "differs"
                                                            : "unreadable");
    std::printf("\tBoot signature: %s\n", checks.signature ? "55 AA" : "missing");
}
