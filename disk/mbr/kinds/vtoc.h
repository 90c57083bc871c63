// What the Solaris x86 VTOC and the UnixWare disklabel share: a VTOC's
// sanity word and its table of 12-byte slices (tag, flags, start, size).
#pragma once

#include "mbr/sector.h"
#include "mbr/subpartitions.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline constexpr std::uint32_t VTOC_SANE = 0x600DDEEE;
inline constexpr std::uint8_t VTOC_SLICES = 16;
inline constexpr std::size_t VTOC_SLICE_SIZE = 12;

// The slices of a VTOC whose table is at byte `table`, from slice `first`
// on, each start plus `base`.
inline std::vector<Subpartition> vtoc_slices(ConstSectorSpan vtoc, std::size_t table,
                                             std::uint8_t first, std::uint8_t count,
                                             std::uint64_t base)
{
    std::vector<Subpartition> parts;
    for (std::uint8_t i = first; i < count; ++i) {
        const std::size_t place = table + VTOC_SLICE_SIZE * i;
        parts.push_back({.slot = i,
                         .type = le16(vtoc, place),
                         .start = base + le32(vtoc, place + 4),
                         .size = le32(vtoc, place + 8)});
    }
    return parts;
}

// "Solaris slice 0": a slice by the name of its label and its number.
inline std::string vtoc_slice_description(const char *label, const Subpartition &part)
{
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%s slice %u", label, static_cast<unsigned>(part.slot));
    return text.data();
}
