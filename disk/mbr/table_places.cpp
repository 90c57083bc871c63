#include "mbr/table_places.h"

#include <limits>

namespace
{

constexpr std::uint64_t MAX_OFFSET = std::numeric_limits<std::uint64_t>::max();

// A Minix table is an MBR's: its entries and 55 AA.
constexpr std::uint64_t MINIX_TABLE_OFFSET = 446;
constexpr std::uint64_t MINIX_TABLE_BYTES = 66;

struct Places {
    std::size_t sector_size;
    std::vector<TablePlace> found;

    // Logical sectors from lba on; nothing for a place no 64-bit offset reaches.
    void add(TableStructure what, std::uint64_t lba, std::uint64_t bytes)
    {
        if (bytes == 0 || lba > MAX_OFFSET / sector_size)
            return;
        found.push_back({what, lba * sector_size, bytes});
    }
};

TableStructure label_structure(LabelKind kind)
{
    switch (kind) {
    case LabelKind::bsd:
        return TableStructure::bsd_label;
    case LabelKind::solaris:
        return TableStructure::solaris_vtoc;
    case LabelKind::unixware:
        return TableStructure::unixware_vtoc;
    case LabelKind::minix:
        return TableStructure::minix_table;
    }
    return TableStructure::minix_table;
}

void add_gpt(const ReadTables &tables, Places &places)
{
    const GptTable &table = *tables.gpt;
    const std::uint64_t size = tables.sector_size;
    const GptHeader &header = table.header;
    GptArrayPlace array = gpt_array_place(header);
    places.add(TableStructure::gpt, GPT_PRIMARY_LBA, size);
    places.add(TableStructure::gpt, header.own_lba, size);
    places.add(TableStructure::gpt, array.first_lba, array.bytes);
    std::optional<std::uint64_t> last;
    if (tables.sectors && *tables.sectors != 0)
        last = gpt_backup_lba(*tables.sectors);
    if (last)
        places.add(TableStructure::gpt, *last, size);
    bool other_on_disk = !tables.sectors || header.other_lba < *tables.sectors;
    if (other_on_disk)
        places.add(TableStructure::gpt, header.other_lba, size);
    if (tables.other_gpt != nullptr) {
        GptArrayPlace other = gpt_array_place(*tables.other_gpt);
        places.add(TableStructure::gpt, other.first_lba, other.bytes);
        return;
    }
    // Where partitioners put the other array: the primary's after its
    // header, the backup's just before its header.
    if (table.copy == GptCopy::backup) {
        places.add(TableStructure::gpt, GPT_PRIMARY_LBA + 1, array.bytes);
        return;
    }
    for (std::optional<std::uint64_t> backup :
         {last, other_on_disk ? std::optional(header.other_lba) : std::nullopt})
        if (backup && *backup >= array.sectors)
            places.add(TableStructure::gpt, *backup - array.sectors, array.bytes);
}

} // namespace

std::vector<TablePlace> table_places(const ReadTables &tables)
{
    Places places{tables.sector_size, {}};
    places.found.push_back({TableStructure::mbr, 0, SAVED_SECTOR_SIZE});
    for (const LogicalChain &chain : tables.chains)
        for (std::uint64_t ebr : chain.ebrs)
            places.add(TableStructure::ebr, ebr, SAVED_SECTOR_SIZE);
    if (tables.gpt != nullptr)
        add_gpt(tables, places);
    for (const SliceLabel &label : tables.labels) {
        std::uint64_t first = label.label_unit * SAVED_SECTOR_SIZE;
        if (label.kind == LabelKind::minix)
            places.found.push_back(
                {TableStructure::minix_table, first + MINIX_TABLE_OFFSET, MINIX_TABLE_BYTES});
        else
            places.found.push_back({label_structure(label.kind), first, SAVED_SECTOR_SIZE});
    }
    return places.found;
}

std::optional<TableStructure> overlapped_structure(std::span<const TablePlace> places,
                                                   std::uint64_t sector, std::size_t sector_size,
                                                   std::size_t bytes)
{
    if (bytes == 0 || sector > MAX_OFFSET / sector_size)
        return std::nullopt;
    const std::uint64_t first = sector * sector_size;
    // Ends are kept at the largest offset: nothing lies past it.
    auto end_of = [](std::uint64_t start, std::uint64_t length) {
        return length > MAX_OFFSET - start ? MAX_OFFSET : start + length;
    };
    const std::uint64_t end = end_of(first, bytes);
    for (const TablePlace &place : places)
        if (first < end_of(place.first, place.bytes) && place.first < end)
            return place.what;
    return std::nullopt;
}

const char *structure_name(TableStructure what)
{
    switch (what) {
    case TableStructure::mbr:
        return "the MBR";
    case TableStructure::ebr:
        return "an extended boot record";
    case TableStructure::gpt:
        return "the GUID partition table";
    case TableStructure::bsd_label:
        return "a BSD disklabel";
    case TableStructure::solaris_vtoc:
        return "a Solaris VTOC";
    case TableStructure::unixware_vtoc:
        return "a UnixWare VTOC";
    case TableStructure::minix_table:
        return "a Minix subpartition table";
    }
    return "";
}
