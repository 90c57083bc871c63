// The BSD disklabel (sys/disklabel.h) inside an A5 (FreeBSD), A6 (OpenBSD)
// or A9 (NetBSD) slice, in the slice's sector 1: the magic 82564557 at byte
// 0, the count at 138 and from 148 on 16-byte partitions (size, offset,
// fsize, fstype, frag, cpg). d_magic2 at 132 is the same word; Linux and
// libblkid look at the first alone. Of its first min(count, 16) partitions,
// those of fstype 0 are skipped, and so are the one that spans the whole
// slice and any that does not lie inside the slice. Starts are absolute,
// but in a FreeBSD slice whose partition c starts at 0 they are relative to
// the slice.
#include "mbr/subpartitions.h"
#include "mbr/table_kinds.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace
{

constexpr std::uint32_t BSD_MAGIC = 0x82564557;
constexpr std::size_t BSD_MAX_PARTITIONS = 16;
constexpr std::uint8_t FREEBSD_SLICE = 0xA5;
constexpr std::uint8_t SLICE_TYPES[] = {FREEBSD_SLICE, 0xA6, 0xA9};

// The names the BSDs share for the fstypes of a disklabel; those after 13
// differ between them.
constexpr std::array<const char *, 14> BSD_FSTYPES = {
    "unused", "swap",  "Version 6", "Version 7", "System V", "4.1BSD",  "Eighth Edition",
    "4.2BSD", "MSDOS", "4.4LFS",    "unknown",   "HPFS",     "ISO9660", "boot"};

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
        parts.push_back(
            {.slot = static_cast<std::uint8_t>(i), .type = fstype, .start = start, .size = size});
    }
    return parts;
}

std::string describe(const Subpartition &part)
{
    std::array<char, 64> text{};
    const auto letter = static_cast<char>('a' + part.slot);
    const unsigned type = part.type;
    if (type < BSD_FSTYPES.size())
        std::snprintf(text.data(), text.size(), "BSD partition %c, fstype %s", letter,
                      BSD_FSTYPES[type]);
    else
        std::snprintf(text.data(), text.size(), "BSD partition %c, fstype %u", letter, type);
    return text.data();
}

constexpr LabelFormat BSD_LABEL{.slice_types = SLICE_TYPES,
                                .unit = 1,
                                .offset = 0,
                                .bytes = SAVED_SECTOR_SIZE,
                                .read = bsd_partitions,
                                .describe = describe};

} // namespace

extern const TableFormat BSD_TABLE{.kind = TableKind::bsd,
                                   .id = "bsd",
                                   .title = "BSD disklabel",
                                   .structure = "a BSD disklabel",
                                   .numbering = Numbering::labels,
                                   .form = EntryForm::subpartition,
                                   .types = TypeIds::own,
                                   .label = &BSD_LABEL};
