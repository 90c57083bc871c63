/*
 * Reads a boot sector together with the sectors that follow it, judges from those bytes what it
 * holds, and turns the verdict into report lines, warnings or a printed view. Reading yields a
 * JudgedBytes, judge turns that into a BootRecord, and the functions that warn and print work from
 * that record instead of parsing the bytes again themselves. For a partition, read_partition_start
 * gathers the bytes, the record and the backup copy into one PartitionStart, which has to be
 * filled before the checks, texts and view that take it. Reads go through a DriveView and
 * SectorRunReader pair; the overloads that take a drive number obtain the pair from one open of
 * the drive. An empty byte vector stands for "could not be read" throughout.
 */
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

// Judges the bytes as the start of a disk, since its caller compares a file and a drive before a
// write of sector 0.
std::string boot_code_of(std::span<const std::uint8_t> bytes)
{
    return boot_code_text(read_boot_record(bytes, {.place = Place::disk_start}).code);
}

} // namespace

Place place_of(const NumberedPartition &found)
{
    // Without a table at its start the sector may be any kind of boot record, so the place is left
    // open and the contents alone decide.
    std::optional<TableKind> table = table_at_start(found);
    return table ? table_format(*table).place : Place::anywhere;
}

namespace
{

// Into judged, whose buffer a walk over many partitions keeps.
void read_judged_bytes(const DriveView &view, const SectorRunReader &read, std::uint64_t first,
                       std::optional<std::uint64_t> room, JudgedBytes &judged)
{
    // The caller may pass a JudgedBytes used for another partition, so the old flag has to go
    // before the early return below.
    judged.ends_early = false;
    const std::uint64_t size = view.sector_size;
    // A sector size of 0 would divide by zero below, and a start at or past the drive's end would
    // make the subtraction from the drive's size wrap around. Both count as unreadable.
    if (size == 0 || (view.sectors && first >= *view.sectors)) {
        judged.bytes.clear();
        return;
    }
    // Rounded up to whole logical sectors: 1500 wanted bytes on 512-byte sectors would give (1500
    // + 511) / 512 = 3 sectors.
    const std::uint64_t wanted = (BOOT_RECORD_READ_SIZE + size - 1) / size;
    // A room of 0, as an empty entry has, still reads one sector, so the sector itself can be
    // judged. Without a room only the drive's end limits the count.
    std::uint64_t count = std::min(wanted, std::max<std::uint64_t>(room.value_or(wanted), 1));
    if (view.sectors)
        count = std::min(count, *view.sectors - first);
    // Set when the partition or the drive cut the span, so that the judgement can tell a short
    // span from a full one.
    judged.ends_early = count < wanted;
    // Only what the buffer gains is zeroed: the read fills it all.
    judged.bytes.resize(count * size);
    // A failed read leaves no half-filled or stale bytes behind: callers test for emptiness.
    if (!read(first, judged.bytes))
        judged.bytes.clear();
}

} // namespace

JudgedBytes read_judged_bytes(const DriveView &view, const SectorRunReader &read,
                              std::uint64_t first, std::optional<std::uint64_t> room)
{
    // Starts from an empty buffer, for callers that read one place and keep nothing between reads.
    JudgedBytes judged;
    read_judged_bytes(view, read, first, room, judged);
    return judged;
}

JudgedBytes read_judged_bytes(std::uint32_t drive_number, std::uint64_t first,
                              std::optional<std::uint64_t> room)
{
    // Stays empty if the callback does not run, which callers then see as an unreadable sector.
    JudgedBytes judged;
    read_through_one_open(drive_of(drive_number),
                          [&](const DriveView &view, const SectorRunReader &read) {
                              judged = read_judged_bytes(view, read, first, room);
                          });
    return judged;
}

// The buffer holds whole logical sectors and can be longer than BOOT_RECORD_READ_SIZE, on large
// sectors above all. Cutting it to that size makes the verdict depend on the same number of bytes
// whatever the sector size; a shorter buffer is taken as it is.
BootRecord judge(const JudgedBytes &bytes, Place place)
{
    std::span<const std::uint8_t> span(bytes.bytes);
    return read_boot_record(span.first(std::min(span.size(), BOOT_RECORD_READ_SIZE)),
                            {.place = place, .ends_early = bytes.ends_early});
}

int read_judged_sector(std::uint32_t drive_number, std::uint64_t first,
                       std::optional<std::uint64_t> room, Place place,
                       const std::function<DiskResult(SectorSpan)> &alone, SectorSpan sector,
                       BootRecord &record)
{
    // The span comes first because it gives the sector and its verdict from the same transfer.
    // Only when it yields fewer than SAVED_SECTOR_SIZE bytes is the sector read again by itself.
    JudgedBytes judged = read_judged_bytes(drive_number, first, room);
    if (judged.bytes.size() >= SAVED_SECTOR_SIZE) {
        report_disk(drive_number, {}); // a sector size other than 512 is said
        std::copy_n(judged.bytes.begin(), SAVED_SECTOR_SIZE, sector.begin());
        record = judge(judged, place);
        return 0;
    }
    // A span that cannot be read never costs the sector's own save; the
    // sector alone is too few bytes for the formats that lie further on (a
    // drive of unknown size may end inside the span).
    if (!report_disk(drive_number, alone(sector)))
        return -1;
    // ends_early is forced here although the partition may go on: the record must not be judged as
    // if the bytes after the sector had been seen.
    record = read_boot_record(sector, {.place = place, .ends_early = true});
    return 0;
}

// The contents can include a label from the disk and are therefore escaped; the text for the boot
// code is printed as it comes.
void say_saved(const BootRecord &record)
{
    std::fprintf(stderr, "* Saved: %s; boot code: %s.\n",
                 escaped_text(contents_text(record)).c_str(), boot_code_text(record.code).c_str());
}

// The boot mark is checked on its own, so its warning can appear beside one of the others. The
// rest form a chain that gives at most one warning, and an entry at sector 0 is settled first: the
// MBR is then never tested for zeros or compared with a partition's start.
void warn_of_boot_sector(const NumberedPartition &found, int number, std::uint32_t drive_number,
                         ConstSectorSpan sector, const BootRecord &record)
{
    auto drive_hex = static_cast<unsigned>(drive_number);
    if (sector[511] != 0xAA) {
        warn(WarningId::boot_mark_invalid, "Boot code mark is invalid.\n");
        std::fprintf(stderr, "* The sector holds %s.\n",
                     escaped_text(sector_holds_text(record)).c_str());
    }
    if (names_sector_0(found)) {
        // Both cases save the MBR, but an empty entry asks for a different explanation than one
        // that really names sector 0.
        if (is_empty_entry(found))
            warn(WarningId::partition_empty,
                 "Partition %d of drive %02X is empty; sector 0 (the MBR) is saved instead.\n",
                 number, drive_hex);
        else
            warn(WarningId::partition_at_sector_0,
                 "Partition %d of drive %02X starts at sector 0; sector 0 (the MBR) is saved.\n",
                 number, drive_hex);
    } else if (std::ranges::all_of(sector, [](std::uint8_t b) { return b == 0; }) &&
               (record.contents == Contents::zeros || record.place != Place::anywhere)) {
        // Zeros that nothing after them names, or an EBR or a table of zeros.
        warn(WarningId::sector_zeros, "Sector %" PRIu64 " of drive %02X holds only zeros.\n",
             found.first, drive_hex);
    } else if (check_hidden_sectors(record, found.first, found.ebr_sector) ==
                   HiddenCheck::differs &&
               record.contents != Contents::exfat) {
        // exFAT is kept out of this warning by the condition above, as check_boot_sector keeps it
        // out of the view.
        warn(WarningId::hidden_sectors_differ,
             "The boot sector of partition %d says it starts at sector %" PRIu64
             " (hidden sectors); the partition starts at %" PRIu64 ".\n",
             number, record.bpb.hidden_sectors, found.first);
    }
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
    // Other boot code has no next stage to look up, so the drive is not opened for it.
    if (code.id != BootCodeId::grub2)
        return;
    auto drive_hex = static_cast<unsigned>(drive_number);
    std::optional<std::uint64_t> sectors;
    std::vector<std::uint8_t> next;
    read_through_one_open(drive_of(drive_number),
                          [&](const DriveView &view, const SectorRunReader &read) {
                              sectors = view.sectors;
                              // Leaves next empty but sectors set: the sector number alone then
                              // shows that the stage lies past the end, and no read is tried
                              // there.
                              if (sectors && code.next_stage_lba >= *sectors)
                                  return;
                              next.assign(view.sector_size, 0);
                              // Clearing after a failed read keeps it distinct from a sector that
                              // was read and holds zeros.
                              if (!read(code.next_stage_lba, next))
                                  next.clear();
                          });
    // An unknown drive size becomes the largest number, so that a stage is not called past an end
    // that is not known.
    NextStageCheck check =
        check_next_stage(code, sectors.value_or(std::numeric_limits<std::uint64_t>::max()), next);
    if (check == NextStageCheck::past_end)
        warn(WarningId::grub_next_stage_past_end,
             "The GRUB 2 boot code of drive %02X loads its next stage from sector %" PRIu64
             ", past the drive's end (%" PRIu64 " sectors).\n",
             drive_hex, code.next_stage_lba, sectors.value_or(0));
    else if (check == NextStageCheck::not_diskboot)
        warn(WarningId::grub_next_stage_missing,
             "The GRUB 2 boot code of drive %02X loads its next stage from sector %" PRIu64
             ", which does not hold GRUB's core.img.\n",
             drive_hex, code.next_stage_lba);
}

} // namespace

// The record is read once and its code drives the later steps: the check of the active flags
// depends on what that code starts, and the GRUB check on the sector it loads.
void say_mbr_boot_code(std::uint32_t drive_number, ConstSectorSpan mbr)
{
    auto drive_hex = static_cast<unsigned>(drive_number);
    BootRecord record = read_boot_record(mbr, {.place = Place::disk_start});
    std::fprintf(stderr, "* Boot code of drive %02X: %s.\n", drive_hex,
                 boot_code_text(record.code).c_str());
    // A signature of 0 is treated as none and gets no line.
    if (std::uint32_t signature = disk_signature(mbr); signature != 0)
        std::fprintf(stderr, "* Disk signature of drive %02X: %08X.\n", drive_hex,
                     static_cast<unsigned>(signature));
    // Bit i of odd_mask stands for table entry i, while messages count from 1: a mask of 4 has bit
    // 2 set and names partition 3.
    BootFlags flags = check_boot_flags(mbr, record.code);
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i)
        if ((flags.odd_mask & (1u << i)) != 0)
            warn(WarningId::boot_flag_odd,
                 "Partition %d of drive %02X has the boot flag %02X, neither 00 nor 80; the system "
                 "then ignores the whole table.\n",
                 i + 1, drive_hex, static_cast<unsigned>(pt_byte(mbr, i, PT_Active)));
    // The number of active entries matters only when the boot code depends on it, which
    // active_problem says. The count then tells "none" from "several".
    if (flags.active_problem && flags.active == 0)
        warn(WarningId::no_active_partition,
             "The boot code of drive %02X starts the active partition, but no partition is "
             "active.\n",
             drive_hex);
    else if (flags.active_problem)
        warn(WarningId::several_active_partitions,
             "The boot code of drive %02X starts the active partition, but %u partitions are "
             "active.\n",
             drive_hex, flags.active);
    check_grub_next_stage(drive_number, record.code);
}

void read_partition_start(const DriveView &view, const SectorRunReader &read, std::uint64_t first,
                          std::uint64_t sectors, Place where, PartitionStart &start)
{
    // The buffers stay for the next partition of a walk; the rest is new.
    JudgedBytes judged{.bytes = std::move(start.bytes)};
    // Both buffers have to be moved out before the reset below, or their storage would be lost
    // with the old contents.
    std::vector<std::uint8_t> backup = std::move(start.backup);
    // Drops the previous partition's backup place, backup sector and intact copy, which would
    // otherwise be reported for this one where a later step returns early.
    start = {};
    read_judged_bytes(view, read, first, sectors, judged);
    start.record = judge(judged, where);
    start.bytes = std::move(judged.bytes);
    start.backup = std::move(backup);
    // Clearing keeps the capacity but leaves the backup empty, which means "not read" until one of
    // the paths below fills it.
    start.backup.clear();
    if (start.bytes.empty())
        return;
    const std::uint64_t size = view.sector_size;
    // Counts an empty entry as one sector, as the read above does; room - 1 would otherwise wrap
    // around.
    const std::uint64_t room = std::max<std::uint64_t>(sectors, 1);
    // Only a boot sector that says nothing about its file system needs this search; other contents
    // name the backup's place themselves, further down.
    if (start.record.contents == Contents::zeros || start.record.contents == Contents::unknown) {
        // NTFS keeps its copy in the partition's last sector.
        std::span<const std::uint8_t> bytes(start.bytes);
        std::span<const std::uint8_t> last;
        // Declared outside the branch that fills it, because last points into it until the search
        // below is done.
        std::vector<std::uint8_t> read_last;
        // With 4 sectors of 512 bytes the last one starts at byte 1536, so a span of at least 2048
        // bytes already holds it and no second read is needed.
        const std::uint64_t last_at = (room - 1) * size;
        if (last_at + size <= bytes.size()) {
            last = bytes.subspan(static_cast<std::size_t>(last_at), static_cast<std::size_t>(size));
        } else if (!view.sectors || first + room <= *view.sectors) {
            // Reached only if the partition ends within the drive or the drive's size is unknown.
            // Otherwise last stays empty and the search has just the start to go by.
            read_last.assign(size, 0);
            if (read(first + room - 1, read_last))
                last = read_last;
        }
        start.intact_copy =
            intact_backup_copy({.start = bytes.first(std::min(bytes.size(), BOOT_RECORD_READ_SIZE)),
                                .last_sector = last,
                                .sectors = room,
                                .sector_size = static_cast<std::uint32_t>(size)});
    }
    start.backup_place = backup_place(start.record);
    if (!start.backup_place)
        return;
    const BackupPlace &place = *start.backup_place;
    // The place counts in the file system's sector size, which can differ from the drive's. A
    // 512-byte copy at byte 3072 lies inside the first sector of a drive with 4096-byte sectors,
    // but is sector 6 on one with 512-byte sectors.
    if (place.byte_offset + place.sector_size <= start.bytes.size()) {
        auto at = start.bytes.begin() + static_cast<std::ptrdiff_t>(place.byte_offset);
        start.backup.assign(at, at + place.sector_size);
        // The whole sector is recorded only where the copy begins on a sector boundary of the
        // drive. In the 4096-byte case above 3072 % 4096 is not 0, so backup is filled while
        // backup_sector stays unset.
        if (place.byte_offset % size == 0 && place.byte_offset + size <= start.bytes.size()) {
            start.backup_sector = first + place.byte_offset / size;
            start.backup_whole.assign(at, at + static_cast<std::ptrdiff_t>(size));
        }
        return;
    }
    // The copy lies further on: a second transfer of the sectors that hold it.
    std::uint64_t lead = place.byte_offset % size;
    // For a 512-byte copy at byte 102912 on 4096-byte sectors, lead is 512, sector is first + 25
    // and span is (512 + 512 + 4095) / 4096 = 1.
    std::uint64_t sector = first + place.byte_offset / size;
    std::uint64_t span = (lead + place.sector_size + size - 1) / size;
    // A copy that would reach past the partition or the drive is not read. backup_place stays set
    // with an empty backup, which check_boot_sector turns into cannot_tell.
    if (place.byte_offset / size + span > room || (view.sectors && sector + span > *view.sectors))
        return;
    std::vector<std::uint8_t> copy(span * size, 0);
    if (!read(sector, copy))
        return;
    start.backup.assign(copy.begin() + static_cast<std::ptrdiff_t>(lead),
                        copy.begin() + static_cast<std::ptrdiff_t>(lead + place.sector_size));
    // Without a lead the transfer begins with the sector that holds the copy, so its first size
    // bytes are that sector, whole.
    if (lead == 0) {
        start.backup_sector = sector;
        start.backup_whole.assign(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(size));
    }
}

PartitionStart read_partition_start(std::uint32_t drive_number, std::uint64_t first,
                                    std::uint64_t sectors, Place where)
{
    PartitionStart start;
    read_through_one_open(drive_of(drive_number),
                          [&](const DriveView &view, const SectorRunReader &read) {
                              read_partition_start(view, read, first, sectors, where, start);
                          });
    return start;
}

namespace
{

// Both boot sectors valid, of one kind and ending in 55 AA, that differ.
bool copy_differs(const PartitionStart &start)
{
    // The size tests have to come first: check_backup and the fixed-size spans below rely on a
    // full sector on both sides. Requiring the same contents and both signatures keeps a damaged
    // or foreign copy from being reported as a mere difference.
    const BootRecord &record = start.record;
    if (!start.backup_place || start.backup.size() < SAVED_SECTOR_SIZE ||
        start.bytes.size() < SAVED_SECTOR_SIZE ||
        check_backup(record, start.bytes, start.backup) != BackupCheck::differs)
        return false;
    std::span<const std::uint8_t> copy(start.backup);
    return read_boot_record(copy).contents == record.contents &&
           mbr_signature_ok(copy.first<SAVED_SECTOR_SIZE>()) &&
           mbr_signature_ok(ConstSectorSpan(start.bytes.data(), SAVED_SECTOR_SIZE));
}

} // namespace

void warn_of_boot_copy(int number, const PartitionStart &start, bool lost)
{
    if (lost && start.intact_copy)
        warn(WarningId::boot_sector_lost,
             "The boot sector of partition %d is %s; its backup copy at sector %" PRIu64
             " of the partition holds %s: kelmo -p %d --from-copy puts it back.\n",
             number, escaped_text(contents_text(start.record)).c_str(),
             start.intact_copy->fs_sector,
             escaped_text(contents_text(start.intact_copy->record)).c_str(), number);
    // copy_differs is true only with a backup_place, so the place can be used here without another
    // test.
    if (copy_differs(start))
        warn(WarningId::boot_sector_copy_differs,
             "The boot sector of partition %d and its backup copy at sector %" PRIu64
             " of the partition differ; kelmo -p %d --from-copy or --to-copy brings them "
             "together.\n",
             number, start.backup_place->fs_sector, number);
}

// The text is returned unescaped, labels included; whoever prints it has to escape it, as
// print_boot_sector_view does.
std::string view_contents_text(const PartitionStart &start)
{
    std::string text = contents_text(start.record);
    if (start.intact_copy)
        text += formatted(
            "; its file system's backup copy at sector %" PRIu64 " of the partition holds %s",
            start.intact_copy->fs_sector, contents_text(start.intact_copy->record).c_str());
    return text;
}

BootSectorChecks check_boot_sector(const NumberedPartition &place, const PartitionStart &start)
{
    BootSectorChecks checks;
    const BootRecord &record = start.record;
    if (record.contents != Contents::exfat)
        checks.hidden = check_hidden_sectors(record, place.first, place.ebr_sector);
    // No value means the file system keeps no copy. A place whose backup is empty means that the
    // copy could not be read, and the two are shown differently.
    if (start.backup_place)
        checks.backup = start.backup.empty() ? BackupCheck::cannot_tell
                                             : check_backup(record, start.bytes, start.backup);
    // The size is tested before the span is built, since the span takes a full sector from the raw
    // pointer.
    checks.signature = start.bytes.size() >= SAVED_SECTOR_SIZE &&
                       mbr_signature_ok(ConstSectorSpan(start.bytes.data(), SAVED_SECTOR_SIZE));
    return checks;
}

void print_boot_sector_view(std::uint32_t drive_number, const NumberedPartition &place,
                            const PartitionStart &start)
{
    const DriveInfo *info = drive_info(drive_of(drive_number));
    // Without drive information the size is worked out from SAVED_SECTOR_SIZE. 2048 sectors of 512
    // bytes make 1048576 bytes, shown as "1.0 MiB, 1048576 bytes".
    std::uint64_t size = info != nullptr ? info->sector_size : SAVED_SECTOR_SIZE;
    const BootRecord &record = start.record;
    BootSectorChecks checks = check_boot_sector(place, start);
    std::printf("Boot sector of partition %d on drive %02X (first sector %" PRIu64 ", %" PRIu64
                " sectors, %s):\n",
                place.number, static_cast<unsigned>(drive_number), place.first, place.sectors,
                size_text(place.sectors * size).c_str());
    std::printf("\tContents: %s\n", escaped_text(view_contents_text(start)).c_str());
    std::printf("\tBoot code: %s\n", boot_code_text(record.code).c_str());
    if (checks.hidden != HiddenCheck::not_applicable)
        std::printf("\tHidden sectors: %" PRIu64 " (%s)\n", record.bpb.hidden_sectors,
                    checks.hidden == HiddenCheck::differs
                        ? formatted("not the partition's start %" PRIu64, place.first).c_str()
                        : "the partition's start");
    // checks.backup has a value only when backup_place does, which makes the access to fs_sector
    // valid.
    if (checks.backup)
        std::printf("\tBackup copy: sector %" PRIu64 " of the partition, %s\n",
                    start.backup_place->fs_sector,
                    checks.backup == BackupCheck::same      ? "the same"
                    : checks.backup == BackupCheck::differs ? "differs"
                                                            : "unreadable");
    std::printf("\tBoot signature: %s\n", checks.signature ? "55 AA" : "missing");
}
