// A GUID partition table (gpt.h), behind an MBR entry of type EE: each used
// entry numbered by its place in the array, and on its disk no other
// numbers. Its structures are both copies, each a header and an array.
// Linux takes it before the MBR where an EE entry starts at sector 1 (a
// protective or hybrid MBR) and the table is valid, of 128-byte entries:
// each used entry that lies on the disk (and does not end before it
// starts), up to number 255.
#include "mbr/gpt.h"
#include "mbr/linux_view.h"
#include "mbr/logical.h"
#include "mbr/mbr.h"
#include "mbr/numbered_partitions.h"
#include "mbr/partition_types.h"
#include "mbr/table_kinds.h"
#include "mbr/table_places.h"

#include <algorithm>

namespace
{

void number_entries(ConstSectorSpan /*mbr*/, const DrivePartitions &tables,
                    std::vector<NumberedPartition> &found)
{
    if (!tables.gpt)
        return;
    const GptTable &table = *tables.gpt;
    for (std::uint32_t i = 0; i < table.header.entry_count; ++i) {
        GptEntry entry = gpt_entry(table.header, table.array, i);
        if (!gpt_entry_used(entry))
            continue;
        NumberedPartition &p = found.emplace_back();
        p.exists = true;
        p.kind = TableKind::gpt;
        p.number = static_cast<int>(i + 1);
        p.first = entry.first_lba;
        p.sectors = entry.last_lba >= entry.first_lba ? entry.last_lba - entry.first_lba + 1 : 0;
        p.index = i;
        p.gpt_entry = entry;
        p.type = type_name_of(p).name;
    }
}

void both_copies(const ReadTables &tables, std::vector<TablePlace> &found)
{
    if (tables.gpt == nullptr)
        return;
    const GptTable &table = *tables.gpt;
    const std::size_t size = tables.sector_size;
    auto add = [&found, size](std::uint64_t lba, std::uint64_t bytes) {
        add_table_place(found, TableKind::gpt, lba, size, bytes);
    };
    const GptHeader &header = table.header;
    GptArrayPlace array = gpt_array_place(header);
    add(GPT_PRIMARY_LBA, size);
    add(header.own_lba, size);
    add(array.first_lba, array.bytes);
    std::optional<std::uint64_t> last;
    if (tables.sectors && *tables.sectors != 0)
        last = gpt_backup_lba(*tables.sectors);
    if (last)
        add(*last, size);
    bool other_on_disk = !tables.sectors || header.other_lba < *tables.sectors;
    if (other_on_disk)
        add(header.other_lba, size);
    if (tables.other_gpt != nullptr) {
        GptArrayPlace other = gpt_array_place(*tables.other_gpt);
        add(other.first_lba, other.bytes);
        return;
    }
    // Where partitioners put the other array: the primary's after its
    // header, the backup's just before its header.
    if (table.copy == GptCopy::backup) {
        add(GPT_PRIMARY_LBA + 1, array.bytes);
        return;
    }
    for (std::optional<std::uint64_t> backup :
         {last, other_on_disk ? std::optional(header.other_lba) : std::nullopt})
        if (backup && *backup >= array.sectors)
            add(*backup - array.sectors, array.bytes);
}

// An EE entry at sector 1, where the GUID partition table's header is.
bool guards_gpt_header(ConstSectorSpan mbr)
{
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i)
        if (pt_byte(mbr, i, PT_System) == MBR_TYPE_GPT_PROTECTIVE &&
            pt_long(mbr, i, PT_FirstSector) == GPT_PRIMARY_LBA)
            return true;
    return false;
}

bool entries_in_view(const SystemViewInput &input, std::vector<SystemPartition> &found)
{
    const GptTable *gpt = input.gpt;
    // Linux takes no table of entries larger than 128 bytes.
    if (gpt == nullptr || !gpt->copy || gpt->header.entry_size != GPT_ENTRY_MIN_SIZE ||
        !guards_gpt_header(input.mbr))
        return false;
    const std::optional<std::uint64_t> disk_sectors = input.disk_sectors;
    const std::uint32_t count =
        std::min<std::uint32_t>(gpt->header.entry_count, LAST_PARTITION_NUMBER);
    for (std::uint32_t i = 0; i < count; ++i) {
        const GptEntry entry = gpt_entry(gpt->header, gpt->array, i);
        if (!gpt_entry_used(entry) || entry.last_lba < entry.first_lba)
            continue;
        if (disk_sectors && (entry.first_lba >= *disk_sectors || entry.last_lba >= *disk_sectors))
            continue;
        found.push_back({.number = static_cast<int>(i + 1),
                         .start = entry.first_lba * input.units,
                         .size = (entry.last_lba - entry.first_lba + 1) * input.units});
    }
    return true;
}

} // namespace

extern const TableFormat GPT_TABLE{.kind = TableKind::gpt,
                                   .id = "gpt",
                                   .title = "GUID partition table",
                                   .structure = "the GUID partition table",
                                   .numbering = Numbering::array,
                                   .form = EntryForm::gpt_entry,
                                   .types = TypeIds::guid,
                                   .number = number_entries,
                                   .places = both_copies,
                                   .system_view = entries_in_view};
