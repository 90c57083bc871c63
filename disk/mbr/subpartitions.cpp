#include "mbr/subpartitions.h"

#include "mbr/logical.h"
#include "mbr/mbr.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace
{

// A primary entry as Linux hands it to a label's parser, in 512-byte units.
struct Slice {
    std::uint8_t system;
    std::uint64_t offset;
    std::uint64_t size;
};

// BSD disklabel (sys/disklabel.h): the magic at byte 0, the count at 138
// and from 148 on 16-byte partitions (size, offset, fsize, fstype, frag,
// cpg). d_magic2 at 132 is the same word; Linux looks at the first alone.
constexpr std::uint32_t BSD_MAGIC = 0x82564557;
constexpr std::size_t BSD_MAX_PARTITIONS = 16;
constexpr std::uint8_t FREEBSD_SLICE = 0xA5;

// Solaris x86 VTOC: the sanity word at 12, the version at 16, the count at
// 30 and from 72 on 12-byte slices (tag, flags, start, size). UnixWare's
// disklabel: its magic at 4, then at 156 a VTOC with the same sanity word,
// its slices from 216 on.
constexpr std::uint32_t VTOC_SANE = 0x600DDEEE;
constexpr std::uint32_t UNIXWARE_MAGIC = 0xCA5E600D;
constexpr std::uint8_t VTOC_SLICES = 16;
constexpr std::size_t VTOC_SLICE_SIZE = 12;

constexpr std::uint8_t MINIX_TYPE = 0x81;

// The 512-byte unit of the slice that holds its label.
std::uint64_t label_unit(LabelKind kind)
{
    switch (kind) {
    case LabelKind::bsd:
    case LabelKind::solaris:
        return 1;
    case LabelKind::unixware:
        return 29;
    case LabelKind::minix:
        return 0;
    }
    return 0;
}

// A subpartition before it has its number.
Subpartition found(std::uint8_t slot, std::uint16_t type, std::uint64_t start, std::uint64_t size)
{
    return {.number = 0, .slot = slot, .type = type, .start = start, .size = size};
}

std::vector<Subpartition> bsd_partitions(ConstSectorSpan label, const Slice &slice)
{
    std::vector<Subpartition> parts;
    if (le32(label, 0) != BSD_MAGIC)
        return parts;
    const std::size_t count = std::min<std::size_t>(le16(label, 138), BSD_MAX_PARTITIONS);
    auto field = [&label](std::size_t i, std::size_t at) { return le32(label, 148 + 16 * i + at); };
    // FreeBSD's relative starts, where its partition c starts at 0.
    const bool relative = slice.system == FREEBSD_SLICE && field(2, 4) == 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t fstype = label[148 + 16 * i + 12];
        if (fstype == 0)
            continue;
        const std::uint64_t start = field(i, 4) + (relative ? slice.offset : 0);
        const std::uint64_t size = field(i, 0);
        if (start == slice.offset && size == slice.size)
            continue; // the whole slice: Linux has it already
        if (start < slice.offset || start + size > slice.offset + slice.size)
            continue;
        parts.push_back(found(static_cast<std::uint8_t>(i), fstype, start, size));
    }
    return parts;
}

// The slices of a VTOC whose table is at byte `table`, from slice `first`
// on, each start plus `base`.
std::vector<Subpartition> vtoc_slices(ConstSectorSpan vtoc, std::size_t table, std::uint8_t first,
                                      std::uint8_t count, std::uint64_t base)
{
    std::vector<Subpartition> parts;
    for (std::uint8_t i = first; i < count; ++i) {
        const std::size_t place = table + VTOC_SLICE_SIZE * i;
        parts.push_back(
            found(i, le16(vtoc, place), base + le32(vtoc, place + 4), le32(vtoc, place + 8)));
    }
    return parts;
}

std::vector<Subpartition> solaris_slices(ConstSectorSpan vtoc, const Slice &slice)
{
    if (le32(vtoc, 12) != VTOC_SANE || le32(vtoc, 16) != 1)
        return {};
    const std::uint8_t count = le16(vtoc, 30) > 8 ? VTOC_SLICES : 8;
    std::vector<Subpartition> parts = vtoc_slices(vtoc, 72, 0, count, slice.offset);
    std::erase_if(parts, [](const Subpartition &p) { return p.size == 0; });
    return parts;
}

std::vector<Subpartition> unixware_slices(ConstSectorSpan label)
{
    if (le32(label, 4) != UNIXWARE_MAGIC || le32(label, 156) != VTOC_SANE)
        return {};
    // Slice 0 is the whole disk.
    std::vector<Subpartition> parts = vtoc_slices(label, 216, 1, VTOC_SLICES, 0);
    std::erase_if(parts, [](const Subpartition &p) { return p.type == 0; });
    return parts;
}

std::vector<Subpartition> minix_entries(ConstSectorSpan table)
{
    std::vector<Subpartition> parts;
    if (!mbr_signature_ok(table) || pt_byte(table, 0, PT_System) != MINIX_TYPE)
        return parts;
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i)
        if (pt_byte(table, i, PT_System) == MINIX_TYPE)
            parts.push_back(found(i, MINIX_TYPE, pt_long(table, i, PT_FirstSector),
                                  pt_long(table, i, PT_TotalSector)));
    return parts;
}

std::vector<Subpartition> label_partitions(LabelKind kind, ConstSectorSpan label,
                                           const Slice &slice)
{
    switch (kind) {
    case LabelKind::bsd:
        return bsd_partitions(label, slice);
    case LabelKind::solaris:
        return solaris_slices(label, slice);
    case LabelKind::unixware:
        return unixware_slices(label);
    case LabelKind::minix:
        return minix_entries(label);
    }
    return {};
}

// The names the BSDs share for the fstypes of a disklabel; those after 13
// differ between them.
constexpr std::array<const char *, 14> BSD_FSTYPES = {
    "unused", "swap",  "Version 6", "Version 7", "System V", "4.1BSD",  "Eighth Edition",
    "4.2BSD", "MSDOS", "4.4LFS",    "unknown",   "HPFS",     "ISO9660", "boot"};

} // namespace

std::optional<LabelKind> label_kind(std::uint8_t system)
{
    switch (system) {
    case 0xA5:
    case 0xA6:
    case 0xA9:
        return LabelKind::bsd;
    case 0x82:
    case 0xBF:
        return LabelKind::solaris;
    case 0x63:
        return LabelKind::unixware;
    case MINIX_TYPE:
        return LabelKind::minix;
    default:
        return std::nullopt;
    }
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
    const std::uint64_t units = sector_size / SAVED_SECTOR_SIZE;
    std::vector<std::uint8_t> whole(sector_size);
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
        Sector label{};
        if (!kind || slice.size == 0 || !read_unit(slice.offset + label_unit(*kind), label))
            continue;
        SliceLabel found{.mbr_entry = i,
                         .kind = *kind,
                         .partitions = {},
                         .label_unit = slice.offset + label_unit(*kind)};
        for (Subpartition part : label_partitions(*kind, label, slice)) {
            if (number > LAST_PARTITION_NUMBER)
                break;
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
    switch (kind) {
    case LabelKind::bsd:
        return "BSD disklabel";
    case LabelKind::solaris:
        return "Solaris VTOC";
    case LabelKind::unixware:
        return "UnixWare VTOC";
    case LabelKind::minix:
        return "Minix table";
    }
    return "";
}

std::string subpartition_description(LabelKind kind, const Subpartition &part)
{
    std::array<char, 64> text{};
    const unsigned slot = part.slot;
    const unsigned type = part.type;
    switch (kind) {
    case LabelKind::bsd:
        if (type < BSD_FSTYPES.size())
            std::snprintf(text.data(), text.size(), "BSD partition %c, fstype %s",
                          static_cast<char>('a' + slot), BSD_FSTYPES[type]);
        else
            std::snprintf(text.data(), text.size(), "BSD partition %c, fstype %u",
                          static_cast<char>('a' + slot), type);
        break;
    case LabelKind::solaris:
        std::snprintf(text.data(), text.size(), "Solaris slice %u", slot);
        break;
    case LabelKind::unixware:
        std::snprintf(text.data(), text.size(), "UnixWare slice %u", slot);
        break;
    case LabelKind::minix:
        std::snprintf(text.data(), text.size(), "Minix subpartition, System=%u(%02X)", type, type);
        break;
    }
    return text.data();
}

std::optional<SectorExtent> logical_extent(const Subpartition &part, std::size_t sector_size)
{
    const std::uint64_t units = sector_size / SAVED_SECTOR_SIZE;
    if (part.start % units != 0 || part.size % units != 0)
        return std::nullopt;
    return SectorExtent{part.start / units, part.size / units};
}
