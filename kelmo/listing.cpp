// The listing of a drive's partitions, and what the listing, --table and
// --json read of a drive.
#include "listing.h"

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
#include <optional>

namespace
{

// The type's line, when kelmo.os (which may come from any directory) names it.
void print_type_name(const TypeNameEntry &type)
{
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
    unsigned system = entry[PT_System];
    // Empty is decided by the system id alone.
    std::printf("%sPartition %u: Active=%02X, System=%u(%02X)\n",
                empty_mark && system == 0 ? " [*EMPTY] " : "", number,
                static_cast<unsigned>(entry[PT_Active]), system, system);
    print_type_name(type_names[system]);
    unsigned start_head = entry[PT_StartHead];
    unsigned start_sector_byte = entry[PT_StartSectorByte];
    unsigned start_cylinder_byte = entry[PT_StartCylinderByte];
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

// Each label's block, numbered as the logical partitions are: from 0.
void print_subpartitions(std::uint32_t drive_number, const DrivePartitions &partitions)
{
    for (const SliceLabel &label : partitions.labels) {
        bool titled = false;
        for (const Subpartition &p : label.partitions) {
            std::optional<SectorExtent> sectors = logical_extent(p, partitions.sector_size);
            if (!sectors)
                continue;
            if (!titled)
                std::printf("%s inside partition %d of drive %02X:\n", label_title(label.kind),
                            label.mbr_entry + 1, static_cast<unsigned>(drive_number));
            titled = true;
            std::printf("Partition %d: %s\n", p.number - 1,
                        subpartition_description(label.kind, p).c_str());
            // Only a Minix table's types are MBR system ids.
            if (label.kind == LabelKind::minix)
                print_type_name(type_names[p.type]);
            std::printf("\tFirst/Total Sector: %llu/%llu\n",
                        static_cast<unsigned long long>(sectors->first),
                        static_cast<unsigned long long>(sectors->total));
        }
    }
}

void print_gpt(std::uint32_t drive_number, const GptTable &table)
{
    std::printf("GUID partition table of drive %02X:\n", static_cast<unsigned>(drive_number));
    for (std::uint32_t i = 0; i < table.header.entry_count; ++i) {
        GptEntry entry = gpt_entry(table.header, table.array, i);
        if (!gpt_entry_used(entry))
            continue;
        std::printf("GPT partition %u: Type=%s\n", static_cast<unsigned>(i + 1),
                    guid_text(entry.type_guid).c_str());
        print_type_name(guid_type_name(entry.type_guid));
        std::printf("\tName=%s\n\tFirst/Last Sector: %llu/%llu\n",
                    escaped_text(gpt_name_utf8(entry.name)).c_str(),
                    static_cast<unsigned long long>(entry.first_lba),
                    static_cast<unsigned long long>(entry.last_lba));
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
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i)
        print_entry(std::span<const std::uint8_t, PT_ENTRY_SIZE>(
                        mbr.subspan(PARTITION_TABLE_OFFSET + PT_ENTRY_SIZE * i, PT_ENTRY_SIZE)),
                    i, pt_long(mbr, i, PT_FirstSector), true);
    if (partitions.gpt) {
        print_gpt(drive_number, *partitions.gpt);
        return;
    }
    // The listing counts from 0: the logical partitions, 5 on for Linux, are 4 on here.
    unsigned number = FIRST_LOGICAL_NUMBER - 1;
    for (const LogicalPartition &p : logical_partitions(partitions.chains))
        print_entry(p.entry, number++, p.first_sector, false);
    print_subpartitions(drive_number, partitions);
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
        warn("Drive %02X holds a hybrid MBR: its other entries mirror part of its GUID partition "
             "table.\n",
             static_cast<unsigned>(drive_number));
    return 0;
}
