#include "mbr/linux_view.h"

#include "mbr/mbr.h"

#include <algorithm>

namespace
{

// The boot flags Linux's MBR parser takes; any other means no table.
bool boot_flags_ok(ConstSectorSpan mbr)
{
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i) {
        const std::uint8_t flag = pt_byte(mbr, i, PT_Active);
        if (flag != 0x00 && flag != 0x80)
            return false;
    }
    return true;
}

} // namespace

MbrPartitions read_mbr_partitions(ConstSectorSpan mbr, std::size_t sector_size,
                                  const LogicalSectorReader &read)
{
    MbrPartitions found;
    found.chains = walk_ebr_chains(mbr, ebr_reader(read, sector_size));
    // The chains have to be walked first, because subpartition numbers follow the logical ones:
    // with three logical partitions the labels begin at 8.
    const auto logical = static_cast<int>(logical_partitions(found.chains).size());
    found.labels = read_slice_labels(mbr, sector_size, read, FIRST_LOGICAL_NUMBER + logical);
    return found;
}

std::vector<SystemPartition> system_partitions(ConstSectorSpan mbr, std::size_t sector_size,
                                               const LogicalSectorReader &read, const GptTable *gpt,
                                               std::optional<std::uint64_t> disk_sectors)
{
    if (!mbr_signature_ok(mbr))
        return {};
    SystemViewInput input{.mbr = mbr,
                          .units = sector_size / SAVED_SECTOR_SIZE,
                          .gpt = gpt,
                          .disk_sectors = disk_sectors,
                          .beyond = nullptr};
    std::vector<SystemPartition> parts;
    // Linux's parser of a table numbered by its array runs first, and one
    // that takes the disk leaves nothing to the MBR's.
    auto takes_the_disk = [&input, &parts](const TableFormat *kind) {
        return kind->numbering == Numbering::array && kind->system_view(input, parts);
    };
    if (std::ranges::any_of(table_kinds(), takes_the_disk))
        return parts;
    if (!boot_flags_ok(mbr) || has_protective_entry(mbr))
        return {};
    const MbrPartitions beyond = read_mbr_partitions(mbr, sector_size, read);
    input.beyond = &beyond;
    for (const TableFormat *kind : table_kinds())
        if (kind->numbering != Numbering::array && kind->system_view != nullptr)
            kind->system_view(input, parts);
    // A subpartition of size 0 keeps its number and makes no partition.
    for (const SliceLabel &label : beyond.labels)
        for (const Subpartition &p : label.partitions)
            if (p.size != 0)
                parts.push_back({.number = p.number, .start = p.start, .size = p.size});
    return parts;
}
