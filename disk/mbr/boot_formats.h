// The one table of formats behind boot_record.h: where each kind's magic
// stands in a partition's first bytes, and what else must hold there.
#pragma once

#include "mbr/boot_record.h"

#include <cstddef>
#include <cstdint>
#include <span>

// How far the table looks: a span that ends before this may hide a format.
inline constexpr std::size_t FORMATS_REACH = 65536 + 64 + 8; // Btrfs's magic

// The first row whose facts hold names record.contents and fills what the
// format tells (label, serial, BPB facts, where it starts); false when none
// does. bytes holds at least a sector.
bool recognise_format(std::span<const std::uint8_t> bytes, BootRecord &record);
