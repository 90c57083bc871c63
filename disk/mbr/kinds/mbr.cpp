// The MBR's four primary entries (mbr.h), in sector 0 after the boot code:
// numbered 1 to 4, an unused one too; on a disk with a GUID partition table
// they are its protective MBR's and numbered by none. Its structure is sector
// 0's 512 bytes. Linux gives every entry with a size, of type 00 too, and an
// extended one as it keeps it clear of file systems: its first 1 KiB, or its
// first logical sector where sectors are larger.
#include "mbr/mbr.h"
#include "mbr/linux_view.h"
#include "mbr/numbered_partitions.h"
#include "mbr/partition_types.h"
#include "mbr/table_kinds.h"
#include "mbr/table_places.h"

#include <algorithm>
#include <iterator>

namespace
{

void number_entries(ConstSectorSpan mbr, const DrivePartitions &tables,
                    std::vector<NumberedPartition> &found)
{
    if (!tables.gpt)
        std::ranges::move(sector_0_entries(mbr), std::back_inserter(found));
}

void sector_0(const ReadTables & /*tables*/, std::vector<TablePlace> &found)
{
    found.push_back({TableKind::mbr, 0, SAVED_SECTOR_SIZE});
}

bool entries_in_view(const SystemViewInput &input, std::vector<SystemPartition> &found)
{
    const std::uint64_t units = input.units;
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i) {
        const std::uint64_t start = pt_long(input.mbr, i, PT_FirstSector) * units;
        const std::uint64_t size = pt_long(input.mbr, i, PT_TotalSector) * units;
        if (size == 0)
            continue;
        SystemPartition p{.number = i + 1, .start = start, .size = size};
        p.extended_stub = is_extended_type(pt_byte(input.mbr, i, PT_System));
        if (p.extended_stub)
            p.size = std::min(size, std::max<std::uint64_t>(units, 2));
        found.push_back(p);
    }
    return true;
}

} // namespace

std::vector<NumberedPartition> sector_0_entries(ConstSectorSpan mbr)
{
    std::vector<NumberedPartition> found;
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i) {
        found.push_back(
            entry_partition(TableKind::mbr, mbr.subspan(PARTITION_TABLE_OFFSET + PT_ENTRY_SIZE * i),
                            i, pt_long(mbr, i, PT_FirstSector), pt_long(mbr, i, PT_TotalSector)));
        found.back().number = i + 1;
    }
    return found;
}

extern const TableFormat MBR_TABLE{.kind = TableKind::mbr,
                                   .id = "mbr",
                                   .title = "MBR",
                                   .structure = "the MBR",
                                   .numbering = Numbering::entries,
                                   .form = EntryForm::mbr_entry,
                                   .types = TypeIds::mbr_system,
                                   .numbers_every_entry = true,
                                   .holds_chains = true,
                                   .place = Place::disk_start,
                                   .number = number_entries,
                                   .places = sector_0,
                                   .system_view = entries_in_view};
