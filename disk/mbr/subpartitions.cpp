/*
 * Finds the labels inside the MBR's primary entries, numbers their subpartitions and converts them
 * to logical sectors. read_slice_labels picks a format by the entry's type through label_kind,
 * reads the 512-byte unit that holds the label, and hands it with the slice to the format's read
 * call. One counter runs on from label to label.
 */
#include "mbr/subpartitions.h"

#include "mbr/logical.h"
#include "mbr/mbr.h"

#include <algorithm>

// Kinds without a LabelFormat are passed over, so the label of the kind returned can be
// dereferenced.
std::optional<LabelKind> label_kind(std::uint8_t system)
{
    for (const TableFormat *kind : table_kinds())
        if (kind->label != nullptr && std::ranges::count(kind->label->slice_types, system) != 0)
            return kind->kind;
    return std::nullopt;
}

bool has_label_entry(ConstSectorSpan mbr)
{
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i)
        if (label_kind(pt_byte(mbr, i, PT_System)) && pt_long(mbr, i, PT_TotalSector) != 0)
            return true;
    return false;
}

std::vector<SliceLabel> read_slice_labels(ConstSectorSpan mbr, std::size_t sector_size,
                                          const LogicalSectorReader &read, int first_number)
{
    // sector_size must be at least 512: with units at 0 the divisions below are undefined.
    const std::uint64_t units = sector_size / SAVED_SECTOR_SIZE;
    std::vector<std::uint8_t> whole(sector_size);
    // On 4096-byte sectors unit 17 lies in sector 2 (17 / 8), at byte 512 of it (17 % 8 * 512).
    auto read_unit = [&](std::uint64_t unit, SectorSpan out) {
        if (!read(unit / units, whole))
            return false;
        const auto at = static_cast<std::ptrdiff_t>(unit % units * SAVED_SECTOR_SIZE);
        std::copy_n(whole.begin() + at, out.size(), out.begin());
        return true;
    };
    std::vector<SliceLabel> labels;
    int number = first_number;
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT && number <= LAST_PARTITION_NUMBER; ++i) {
        const std::uint8_t system = pt_byte(mbr, i, PT_System);
        const std::optional<LabelKind> kind = label_kind(system);
        const Slice slice{system, pt_long(mbr, i, PT_FirstSector) * units,
                          pt_long(mbr, i, PT_TotalSector) * units};
        if (!kind || slice.size == 0)
            continue;
        const LabelFormat &format = *table_format(*kind).label;
        Sector label{};
        // A failed read takes no numbers, so the next label goes on from the same one.
        if (!read_unit(slice.offset + format.unit, label))
            continue;
        SliceLabel found{.mbr_entry = i,
                         .kind = *kind,
                         .partitions = {},
                         .label_unit = slice.offset + format.unit};
        for (Subpartition part : format.read(label, slice)) {
            if (number > LAST_PARTITION_NUMBER)
                break;
            // Whatever the format returns takes a number, size 0 included. From 5 on, a label of
            // three gets 5 to 7 and the next starts at 8.
            part.number = number++;
            found.partitions.push_back(part);
        }
        if (!found.partitions.empty())
            labels.push_back(std::move(found));
    }
    return labels;
}

const char *label_title(LabelKind kind)
{
    return table_format(kind).title;
}

std::string subpartition_description(LabelKind kind, const Subpartition &part)
{
    const LabelFormat *format = table_format(kind).label;
    return format != nullptr ? format->describe(part) : std::string();
}

// On 4096-byte sectors start 64 and size 80 become 8 and 10. A size of 0 passes the test.
std::optional<SectorExtent> logical_extent(const Subpartition &part, std::size_t sector_size)
{
    const std::uint64_t units = sector_size / SAVED_SECTOR_SIZE;
    if (part.start % units != 0 || part.size % units != 0)
        return std::nullopt;
    return SectorExtent{part.start / units, part.size / units};
}
