/*
 * Lists the byte ranges that a disk's tables occupy and tests a run of sectors against them.
 * table_places collects from the kinds that have a places call, then adds the labels.
 * overlapped_structure turns its sectors into bytes too, so places found in sectors and in
 * 512-byte units compare alike.
 */
#include "mbr/table_places.h"

#include <limits>

namespace
{

constexpr std::uint64_t MAX_OFFSET = std::numeric_limits<std::uint64_t>::max();

} // namespace

void add_table_place(std::vector<TablePlace> &places, TableStructure what, std::uint64_t lba,
                     std::size_t sector_size, std::uint64_t bytes)
{
    // Dividing the limit keeps lba * sector_size from wrapping round to a low offset.
    if (bytes == 0 || lba > MAX_OFFSET / sector_size)
        return;
    places.push_back({what, lba * sector_size, bytes});
}

std::vector<TablePlace> table_places(const ReadTables &tables)
{
    std::vector<TablePlace> found;
    for (const TableFormat *kind : table_kinds())
        if (kind->places != nullptr)
            kind->places(tables, found);
    // A label's place is in its unit, as its kind says.
    for (const SliceLabel &label : tables.labels) {
        const LabelFormat &format = *table_format(label.kind).label;
        // label_unit counts 512-byte units whatever the sector size: unit 64 starts at byte 32768.
        found.push_back(
            {label.kind, label.label_unit * SAVED_SECTOR_SIZE + format.offset, format.bytes});
    }
    return found;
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
    // Ranges that only touch do not overlap: on 512-byte sectors, sector 1 starts at byte 512,
    // just where sector 0's place ends. With several overlaps the first in list order is returned.
    for (const TablePlace &place : places)
        if (first < end_of(place.first, place.bytes) && place.first < end)
            return place.what;
    return std::nullopt;
}

const char *structure_name(TableStructure what)
{
    return table_format(what).structure;
}
