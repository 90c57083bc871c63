// Logical partitions: the chain of extended boot records (EBRs) inside an
// extended partition of the MBR. Pure logic: the caller reads the sectors.
//
// Each EBR carries 55 AA at bytes 510/511. Its entry 0 is a logical
// partition, its start relative to the EBR's own sector; its entry 1 links
// to the next EBR, its start relative to the extended partition's start
// (the first EBR). Entries 2 and 3 are not looked at.
//
// The rules of the walk, and where they differ from what Linux does:
// - An entry 0 of size 0, or of an extended type, is no logical partition
//   and gets no number; the chain goes on. An entry 0 of type 00 with a size
//   is one (Linux numbers it too; only the size decides).
// - A link of type 00 or of size 0 ends the chain. A link of another
//   non-extended type ends it broken: Linux would take such an entry as one
//   more logical partition and stop, but its sector is no EBR (a boot sector
//   there would pass for one).
// - The first EBR without 55 AA means no logical partitions, as in Linux; a
//   later one, an EBR that cannot be read (also the first), one outside the
//   extended partition, one already visited (the MBR at sector 0 counts as
//   visited) or the 256th breaks the chain.
// - An extended entry of size 0 has no logical partitions (Linux skips it).
// Numbers: 5, 6, 7, ... in chain order across the extended entries of the
// MBR taken in entry order, as Linux numbers them.
#pragma once

#include "mbr/mbr.h"
#include "mbr/sector.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

inline constexpr int FIRST_LOGICAL_NUMBER = 5;
inline constexpr std::size_t MAX_EBR_COUNT = 255;

struct LogicalPartition {
    std::array<std::uint8_t, PT_ENTRY_SIZE> entry; // entry 0 as the EBR holds it
    std::uint64_t first_sector;                    // absolute: the EBR's sector + the start
    std::uint32_t size;
    std::uint64_t ebr_sector;
};

struct LogicalChain {
    std::uint8_t mbr_entry = 0; // index 0..3 of the extended entry in the MBR
    std::vector<LogicalPartition> partitions;
    // Set when the chain broke: the sector where the next EBR should have
    // been (the sector a link, or for the first EBR the extended entry, points
    // to), whether or not it was read. What came before it still counts.
    std::optional<std::uint64_t> broken_at;
};

// Reads one logical sector by absolute number, its first 512 bytes into out;
// false when it cannot be read.
using EbrReader = std::function<bool(std::uint64_t sector, SectorSpan out)>;

// The chain inside the extended partition of MBR entry index (0..3), which
// the caller has found to be of an extended type.
LogicalChain walk_ebr_chain(ConstSectorSpan mbr, std::uint8_t index, const EbrReader &read);

// The chains of every extended entry of the MBR, in entry order. Whether the
// MBR itself carries 55 AA is the caller's to check.
std::vector<LogicalChain> walk_ebr_chains(ConstSectorSpan mbr, const EbrReader &read);

// The logical partitions of the chains in number order: the first is
// number FIRST_LOGICAL_NUMBER.
std::vector<LogicalPartition> logical_partitions(const std::vector<LogicalChain> &chains);
