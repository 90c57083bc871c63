// The listing of a drive's partitions, and what the listing, --table and
// --json read of a drive.
#include "listing.h"
#include "views.h"

#include "cli/boot_records.h"
#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/warnings.h"
#include "device/sector_io.h"
#include "mbr/gpt.h"
#include "mbr/guid.h"
#include "mbr/mbr.h"
#include "mbr/text.h"
#include "mbr/type_names.h"

#include <cstdio>
#include <vector>

namespace
{

// The type's line, when kelmo.os (which may come from any directory) names it.
void print_type_name(const TypeNameEntry &type)
{
    // An unnamed type prints no line at all. The 12 is a minimum width, left aligned: a name of 3
    // characters gets 9 spaces after it, while a longer one pushes the bar to the right instead of
    // being cut. Both texts are escaped before printing because they come from outside the
    // program.
    if (!type.name.empty())
        std::printf("[%-*s] | %s\n", 12, escaped_text(type.name).c_str(),
                    escaped_text(type.description).c_str());
}

// One entry as the MBR or an EBR holds it: number as listed, and the
// absolute first sector (for a logical partition its EBR's sector plus the
// entry's start).
void print_entry(std::span<const std::uint8_t, PT_ENTRY_SIZE> entry, unsigned number,
                 std::uint64_t first, bool empty_mark)
{
    // The system id is one byte, so it stays within 0 to 255 when it indexes type_names below.
    unsigned system = entry[PT_System];
    // Empty is decided by the system id alone.
    std::printf("%sPartition %u: Active=%02X, System=%u(%02X)\n",
                empty_mark && system == 0 ? " [*EMPTY] " : "", number,
                static_cast<unsigned>(entry[PT_Active]), system, system);
    print_type_name(type_names[system]);
    unsigned start_head = entry[PT_StartHead];
    unsigned start_sector_byte = entry[PT_StartSectorByte];
    unsigned start_cylinder_byte = entry[PT_StartCylinderByte];
    // The count is stored as four little-endian bytes; le32() puts it together whatever the host's
    // byte order is.
    std::uint32_t total = le32(entry, PT_TotalSector);
    std::printf("\tStartSide=%u(%02X), StartTrack=%u(%02X), StartSector=%u(%02X)\n"
                "\tEndSide=%u, EndTrack=%u, EndSector=%u\n"
                "\tFirst/Total Sector: %llu/%llu\n",
                start_head, start_head, start_sector_byte, start_sector_byte, start_cylinder_byte,
                start_cylinder_byte, static_cast<unsigned>(entry[PT_EndHead]),
                static_cast<unsigned>(entry[PT_EndSectorByte]),
                static_cast<unsigned>(entry[PT_EndCylinderByte]),
                static_cast<unsigned long long>(first), static_cast<unsigned long long>(total));
}

// The line before a table's partitions, by its kind's entry form.
void print_heading(std::uint32_t drive_number, TableKind kind, std::uint8_t slice)
{
    const TableFormat &format = table_format(kind);
    auto drive_hex = static_cast<unsigned>(drive_number);
    switch (format.form) {
    case EntryForm::mbr_entry:
        break;
    case EntryForm::gpt_entry:
        std::printf("%s of drive %02X:\n", format.title, drive_hex);
        break;
    case EntryForm::subpartition:
        std::printf("%s inside partition %d of drive %02X:\n", format.title, slice + 1, drive_hex);
        break;
    }
}

// A partition by its kind's entry form. MBR entries and subpartitions are
// listed from 0, as Linux numbers them from 1.
void print_partition(const NumberedPartition &p)
{
    const TableFormat &format = table_format(p.kind);
    switch (format.form) {
    case EntryForm::mbr_entry:
        print_entry(p.entry, static_cast<unsigned>(p.number - 1), p.first,
                    format.numbers_every_entry);
        break;
    case EntryForm::gpt_entry:
        std::printf("GPT partition %d: Type=%s\n", p.number,
                    guid_text(p.gpt_entry.type_guid).c_str());
        print_type_name(type_name_of(p));
        std::printf("\tName=%s\n\tFirst/Last Sector: %llu/%llu\n",
                    escaped_text(gpt_name_utf8(p.gpt_entry.name)).c_str(),
                    static_cast<unsigned long long>(p.gpt_entry.first_lba),
                    static_cast<unsigned long long>(p.gpt_entry.last_lba));
        break;
    case EntryForm::subpartition:
        std::printf("Partition %d: %s\n", p.number - 1,
                    subpartition_description(p.kind, p.subpartition).c_str());
        print_type_name(type_name_of(p));
        std::printf("\tFirst/Total Sector: %llu/%llu\n", static_cast<unsigned long long>(p.first),
                    static_cast<unsigned long long>(p.sectors));
        break;
    }
}

} // namespace

void print_partition_table(ConstSectorSpan mbr, std::uint32_t drive_number,
                           const DrivePartitions &partitions)
{
    if (!mbr_signature_ok(mbr)) {
        std::fputs("Illegal MBR.\n", stderr);
        return;
    }
    std::fputs("\n\n", stdout);
    // Sector 0's entries on any disk, a protective MBR's too; then the
    // partitions of the other tables, each table under its heading.
    const std::vector<NumberedPartition> entries = sector_0_entries(mbr);
    for (const NumberedPartition &p : entries)
        print_partition(p);
    const NumberedPartition *previous = &entries.back();
    const std::vector<NumberedPartition> numbered = numbered_partitions(mbr, partitions);
    for (const NumberedPartition &p : numbered) {
        if (same_table(p, entries.front()))
            continue;
        if (!same_table(p, *previous))
            print_heading(drive_number, p.kind, p.slice);
        print_partition(p);
        previous = &p;
    }
    // A GUID partition table is said even when none of its entries is used.
    if (partitions.gpt && numbered.empty())
        print_heading(drive_number, TableKind::gpt, 0);
}

int read_listed_drive(std::uint32_t drive_number, ListedDrive &drive)
{
    load_type_name_table();
    if (!report_disk(drive_number, read_mbr(drive.mbr, drive_of(drive_number)))) {
        std::fputs("Cannot read MBR.\n", stderr);
        return EXIT_DISK_FAILED;
    }
    if (mbr_signature_ok(drive.mbr))
        say_mbr_boot_code(drive_number, drive.mbr);
    warn_of_sector_size(drive_number, drive.mbr);
    drive.partitions = read_drive_partitions(drive_number, drive.mbr, true);
    warn_of_partitions_past_end(drive_number, drive.mbr, drive.partitions);
    if (drive.partitions.gpt && is_hybrid_mbr(drive.mbr))
        warn(WarningId::hybrid_mbr,
             "Drive %02X holds a hybrid MBR: its other entries mirror part of its GUID partition "
             "table.\n",
             static_cast<unsigned>(drive_number));
    return 0;
}

std::vector<NumberedPartition> shown_partitions(const ListedDrive &drive)
{
    std::vector<NumberedPartition> shown;
    if (!mbr_signature_ok(drive.mbr))
        return shown;
    for (NumberedPartition &p : numbered_partitions(drive.mbr, drive.partitions))
        if (is_shown(p))
            shown.push_back(std::move(p));
    return shown;
}

void judge_partitions(
    std::uint32_t drive_number, const std::vector<NumberedPartition> &shown,
    const std::function<bool(const NumberedPartition &, const PartitionHolds &)> &each)
{
    std::size_t handed = 0;
    auto hand = [&](const NumberedPartition &p, const PartitionHolds &holds) {
        ++handed;
        return each(p, holds);
    };
    auto unreadable = [&](const NumberedPartition &p, std::optional<std::uint64_t> sectors) {
        // One that starts past the drive's end was said to end past it.
        if (sectors && p.first >= *sectors)
            return hand(p, {});
        warn(WarningId::partition_unreadable,
             "Partition %d of drive %02X cannot be read at its first sector %llu; what it holds "
             "is not shown.\n",
             p.number, static_cast<unsigned>(drive_number),
             static_cast<unsigned long long>(p.first));
        return hand(p, {});
    };
    if (shown.empty())
        return;
    bool stopped = false;
    PartitionStart start; // its buffers serve every partition
    read_through_one_open(
        drive_of(drive_number), [&](const DriveView &view, const SectorRunReader &read) {
            for (const NumberedPartition &p : shown) {
                bool going = true;
                if (Place place = place_of(p); place == Place::ebr) {
                    PartitionHolds holds;
                    holds.state = HoldsState::by_place;
                    holds.record.contents = Contents::ebr;
                    holds.record.place = place;
                    going = hand(p, holds);
                } else if (read_partition_start(view, read, p.first, p.sectors, place, start);
                           start.bytes.empty()) {
                    going = unreadable(p, view.sectors);
                } else {
                    warn_of_boot_copy(p.number, start, true);
                    PartitionHolds holds;
                    holds.state = HoldsState::read;
                    holds.record = std::move(start.record);
                    going = hand(p, holds);
                }
                if (!going) {
                    stopped = true;
                    return;
                }
            }
        });
    // A drive that could not be opened again: the rest is unreadable.
    for (std::size_t i = handed; !stopped && i < shown.size(); ++i)
        if (!unreadable(shown[i], drive_sector_count(drive_of(drive_number))))
            return;
}
