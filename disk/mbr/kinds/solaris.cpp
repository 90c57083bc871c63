// The Solaris x86 VTOC inside an 82 (also Linux swap) or BF slice, in the
// slice's sector 1: the sanity word 600DDEEE at 12, the version (1) at 16,
// the count at 30 and from 72 on the slices; 8 of them, or 16 when it says
// more than 8. Each slice with a size counts, its start relative to the
// slice.
#include "mbr/kinds/vtoc.h"
#include "mbr/subpartitions.h"
#include "mbr/table_kinds.h"

namespace
{

constexpr std::uint8_t SLICE_TYPES[] = {0x82, 0xBF};

std::vector<Subpartition> solaris_slices(ConstSectorSpan vtoc, const Slice &slice)
{
    if (le32(vtoc, 12) != VTOC_SANE || le32(vtoc, 16) != 1)
        return {};
    const std::uint8_t count = le16(vtoc, 30) > 8 ? VTOC_SLICES : 8;
    std::vector<Subpartition> parts = vtoc_slices(vtoc, 72, 0, count, slice.offset);
    std::erase_if(parts, [](const Subpartition &p) { return p.size == 0; });
    return parts;
}

std::string describe(const Subpartition &part)
{
    return vtoc_slice_description("Solaris", part);
}

constexpr LabelFormat SOLARIS_VTOC{.slice_types = SLICE_TYPES,
                                   .unit = 1,
                                   .offset = 0,
                                   .bytes = SAVED_SECTOR_SIZE,
                                   .read = solaris_slices,
                                   .describe = describe};

} // namespace

extern const TableFormat SOLARIS_TABLE{.kind = TableKind::solaris,
                                       .id = "solaris",
                                       .title = "Solaris VTOC",
                                       .structure = "a Solaris VTOC",
                                       .numbering = Numbering::labels,
                                       .form = EntryForm::subpartition,
                                       .types = TypeIds::own,
                                       .label = &SOLARIS_VTOC};
