// The UnixWare disklabel inside a 63 slice, in the slice's sector 29: its
// magic CA5E600D at 4, then at 156 a VTOC with the Solaris sanity word, its
// slices from 216 on. Slices 1 to 15 (0 is the whole disk) whose label is
// not 0 count, with absolute starts.
#include "mbr/kinds/vtoc.h"
#include "mbr/subpartitions.h"
#include "mbr/table_kinds.h"

namespace
{

constexpr std::uint32_t UNIXWARE_MAGIC = 0xCA5E600D;
constexpr std::uint8_t SLICE_TYPES[] = {0x63};

std::vector<Subpartition> unixware_slices(ConstSectorSpan label, const Slice & /*slice*/)
{
    if (le32(label, 4) != UNIXWARE_MAGIC || le32(label, 156) != VTOC_SANE)
        return {};
    // Slice 0 is the whole disk.
    std::vector<Subpartition> parts = vtoc_slices(label, 216, 1, VTOC_SLICES, 0);
    std::erase_if(parts, [](const Subpartition &p) { return p.type == 0; });
    return parts;
}

std::string describe(const Subpartition &part)
{
    return vtoc_slice_description("UnixWare", part);
}

constexpr LabelFormat UNIXWARE_VTOC{.slice_types = SLICE_TYPES,
                                    .unit = 29,
                                    .offset = 0,
                                    .bytes = SAVED_SECTOR_SIZE,
                                    .read = unixware_slices,
                                    .describe = describe};

} // namespace

extern const TableFormat UNIXWARE_TABLE{.kind = TableKind::unixware,
                                        .id = "unixware",
                                        .title = "UnixWare VTOC",
                                        .structure = "a UnixWare VTOC",
                                        .numbering = Numbering::labels,
                                        .form = EntryForm::subpartition,
                                        .types = TypeIds::own,
                                        .label = &UNIXWARE_VTOC};
