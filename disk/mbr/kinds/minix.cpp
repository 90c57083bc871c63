// The Minix subpartition table inside an 81 slice, in the slice's first
// sector: an MBR's entries and 55 AA, entry 0 of type 81. Each entry of type
// 81 counts, with absolute starts; its types are MBR system ids.
#include "mbr/mbr.h"
#include "mbr/subpartitions.h"
#include "mbr/table_kinds.h"

#include <array>
#include <cstdio>

namespace
{

constexpr std::uint8_t MINIX_TYPE = 0x81;
constexpr std::uint8_t SLICE_TYPES[] = {MINIX_TYPE};

std::vector<Subpartition> minix_entries(ConstSectorSpan table, const Slice & /*slice*/)
{
    std::vector<Subpartition> parts;
    if (!mbr_signature_ok(table) || pt_byte(table, 0, PT_System) != MINIX_TYPE)
        return parts;
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i)
        if (pt_byte(table, i, PT_System) == MINIX_TYPE)
            parts.push_back({.slot = i,
                             .type = MINIX_TYPE,
                             .start = pt_long(table, i, PT_FirstSector),
                             .size = pt_long(table, i, PT_TotalSector)});
    return parts;
}

std::string describe(const Subpartition &part)
{
    std::array<char, 64> text{};
    const unsigned type = part.type;
    std::snprintf(text.data(), text.size(), "Minix subpartition, System=%u(%02X)", type, type);
    return text.data();
}

// Its entries and 55 AA, as an MBR's.
constexpr LabelFormat MINIX_SUBPARTITIONS{.slice_types = SLICE_TYPES,
                                          .unit = 0,
                                          .offset = PARTITION_TABLE_OFFSET,
                                          .bytes = SAVED_SECTOR_SIZE - PARTITION_TABLE_OFFSET,
                                          .read = minix_entries,
                                          .describe = describe};

} // namespace

extern const TableFormat MINIX_TABLE{.kind = TableKind::minix,
                                     .id = "minix",
                                     .title = "Minix table",
                                     .structure = "a Minix subpartition table",
                                     .numbering = Numbering::labels,
                                     .form = EntryForm::subpartition,
                                     .types = TypeIds::mbr_system,
                                     .place = Place::minix_table,
                                     .label = &MINIX_SUBPARTITIONS};
