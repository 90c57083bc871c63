// Logical partitions: the chain of extended boot records (EBRs) inside an
// extended partition of the MBR, walked by the rules of Linux's parser.
// Pure logic: the caller reads the sectors.
//
// Each EBR carries 55 AA at bytes 510/511. In entry order, every entry whose
// size is not 0 and whose type is not an extended one is a logical
// partition, its start relative to the EBR's own sector (a type 00 with a
// size counts too: only the size decides); entries 2 and 3 count only where
// their start plus size stays within the size of the link that led to this
// EBR (for the first EBR, the extended entry's size) and they lie inside the
// extended partition, as Linux takes them (garbage is common there). The
// chain goes on at the first entry, in entry order, of an extended type with
// a size (DR-DOS puts it in entry 0, OS/2 anywhere), its start relative to
// the extended partition's start; without one it ends.
//
// Guards that Linux does not have, kept so that a damaged chain is said:
// the first EBR without 55 AA means no logical partitions, as in Linux; a
// later one, an EBR that cannot be read (also the first), one outside the
// extended partition, one already visited (the MBR at sector 0 counts as
// visited) or the 256th breaks the chain. Linux's own: after 100 EBRs in a
// row without a logical partition it reads no more, which breaks the chain
// here too. An extended entry of size 0 has no logical partitions.
// Numbers: 5, 6, 7, ... in chain order across the extended entries of the
// MBR taken in entry order, up to Linux's last number, 255.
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
// Linux gives no partition a higher number (its limit of 256 minors less the disk's).
inline constexpr int LAST_PARTITION_NUMBER = 255;
inline constexpr std::size_t MAX_EBR_COUNT = 255;
// Linux stops after this many EBRs in a row that hold no logical partition.
inline constexpr std::size_t MAX_EBRS_WITHOUT_DATA = 100;

struct LogicalPartition {
    std::array<std::uint8_t, PT_ENTRY_SIZE> entry; // as the EBR holds it
    std::uint64_t first_sector;                    // absolute: the EBR's sector + the start
    std::uint32_t size;
    std::uint64_t ebr_sector;
    std::uint8_t ebr_entry; // 0..3
};

struct LogicalChain {
    std::uint8_t mbr_entry = 0; // index 0..3 of the extended entry in the MBR
    std::vector<LogicalPartition> partitions;
    // Every EBR of the chain (read, with 55 AA), in chain order: those that
    // only link on too. A write never takes these sectors; a set saves them.
    std::vector<std::uint64_t> ebrs;
    // Set when the chain broke: the sector where the next EBR should have
    // been (the sector a link, or for the first EBR the extended entry, points
    // to), whether or not it was read. What came before it still counts.
    std::optional<std::uint64_t> broken_at;
};

// Reads one logical sector by absolute number, its first 512 bytes into out;
// false when it cannot be read.
using EbrReader = std::function<bool(std::uint64_t sector, SectorSpan out)>;

// The same over a reader of whole logical sectors of sector_size bytes,
// which must outlive it.
EbrReader ebr_reader(const LogicalSectorReader &read, std::size_t sector_size);

// The chain inside the extended partition of MBR entry index (0..3), which
// the caller has found to be of an extended type.
LogicalChain walk_ebr_chain(ConstSectorSpan mbr, std::uint8_t index, const EbrReader &read);

// The chains of every extended entry of the MBR, in entry order. Whether the
// MBR itself carries 55 AA is the caller's to check.
std::vector<LogicalChain> walk_ebr_chains(ConstSectorSpan mbr, const EbrReader &read);

// The logical partitions of the chains in number order: the first is
// number FIRST_LOGICAL_NUMBER, the last at most LAST_PARTITION_NUMBER.
std::vector<LogicalPartition> logical_partitions(const std::vector<LogicalChain> &chains);
