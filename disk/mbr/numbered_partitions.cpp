/*
 * Gathers the partitions of a disk's tables into one list and tells what single ones are. Kinds
 * with a number call append theirs first, in the order of table_kinds(), and the labels'
 * subpartitions follow, converted to logical sectors. Type names and the tests for unused entries
 * and chains go by the kind's TableFormat, so p.kind must be set first.
 */
#include "mbr/numbered_partitions.h"

#include "mbr/partition_types.h"

#include <algorithm>

std::vector<NumberedPartition> numbered_partitions(ConstSectorSpan mbr,
                                                   const DrivePartitions &partitions)
{
    std::vector<NumberedPartition> found;
    for (const TableFormat *kind : table_kinds())
        if (kind->number != nullptr)
            kind->number(mbr, partitions, found);
    for (const SliceLabel &label : partitions.labels)
        for (const Subpartition &sub : label.partitions) {
            // A start of 63 units on 4096-byte sectors is no whole sector (63 % 8 = 7), so the
            // subpartition is left out. The others keep their numbers, which leaves a gap.
            std::optional<SectorExtent> sectors = logical_extent(sub, partitions.sector_size);
            if (!sectors)
                continue;
            NumberedPartition &p = found.emplace_back();
            p.exists = true;
            p.kind = label.kind;
            p.number = sub.number;
            p.first = sectors->first;
            p.sectors = sectors->total;
            p.index = sub.slot;
            p.slice = label.mbr_entry;
            p.subpartition = sub;
            if (table_format(label.kind).types == TypeIds::mbr_system)
                p.system = static_cast<std::uint8_t>(sub.type);
            // The lookup goes by kind and system, so both must be set by now.
            p.type = type_name_of(p).name;
        }
    return found;
}

// number stays 0 here. bytes must hold at least PT_ENTRY_SIZE bytes, as first() requires.
NumberedPartition entry_partition(TableKind kind, std::span<const std::uint8_t> bytes,
                                  std::uint32_t index, std::uint64_t first, std::uint64_t sectors)
{
    NumberedPartition p;
    std::ranges::copy(bytes.first(PT_ENTRY_SIZE), p.entry.begin());
    p.exists = true;
    p.kind = kind;
    p.system = p.entry[PT_System];
    p.index = index;
    p.first = first;
    p.sectors = sectors;
    p.type = type_name_of(p).name;
    return p;
}

const TypeNameEntry &type_name_of(const NumberedPartition &p)
{
    // Static, so that the returned reference outlives the call.
    static const TypeNameEntry none;
    switch (table_format(p.kind).types) {
    case TypeIds::mbr_system:
        return type_names[p.system];
    case TypeIds::guid:
        return guid_type_name(p.gpt_entry.type_guid);
    case TypeIds::own:
        break;
    }
    return none;
}

bool is_unused_entry(const NumberedPartition &p)
{
    return table_format(p.kind).numbers_every_entry && p.system == MBR_TYPE_EMPTY;
}

bool is_empty_entry(const NumberedPartition &p)
{
    return is_unused_entry(p) && p.first == 0;
}

bool names_sector_0(const NumberedPartition &p)
{
    return table_format(p.kind).numbers_every_entry && p.first == 0;
}

std::optional<TableKind> table_at_start(const NumberedPartition &p)
{
    // Tested before the type: an extended entry at sector 0 gives the MBR, not an EBR.
    if (p.first == 0)
        return TableKind::mbr;
    if (table_format(p.kind).holds_chains && is_extended_type(p.system))
        return TableKind::ebr;
    return std::nullopt;
}

// slice tells apart two labels of one kind in different primary entries.
bool same_table(const NumberedPartition &a, const NumberedPartition &b)
{
    return a.kind == b.kind && a.slice == b.slice;
}
