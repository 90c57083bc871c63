// What Linux makes of a disk's sector 0: the partitions beyond the four
// primary entries that it numbers (logical partitions, then subpartitions),
// and the whole list of partitions its parsers give, as the system's view of
// the disk holds them, each kind's as its description says (table_kinds.h).
// Pure logic over a reader of logical sectors, so that a caller can read
// through one open of the device.
#pragma once

#include "mbr/gpt.h"
#include "mbr/logical.h"
#include "mbr/sector.h"
#include "mbr/subpartitions.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The partitions of an MBR disk numbered after the primary entries.
struct MbrPartitions {
    std::vector<LogicalChain> chains; // every extended entry's, in entry order: 5 on
    std::vector<SliceLabel> labels;   // then the subpartitions of the primary entries
};

// The chains and labels of an MBR (whose 55 AA is the caller's to check),
// read with whole logical sectors of sector_size bytes.
MbrPartitions read_mbr_partitions(ConstSectorSpan mbr, std::size_t sector_size,
                                  const LogicalSectorReader &read);

// A partition as Linux's parsers give it, in 512-byte units as
// /sys/block/DISK/PART/{start,size} show them.
struct SystemPartition {
    int number = 0;
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    // Linux's stub of an extended entry, which Windows leaves out of its view.
    bool extended_stub = false;
};

// What a kind's part of the view is made from: sector 0, its sectors in
// 512-byte units, the GUID partition table read (nullptr when none was),
// the disk's size in logical sectors where known, and, once Linux's MBR
// parser takes the table, the chains and labels inside it.
struct SystemViewInput {
    ConstSectorSpan mbr;
    std::uint64_t units = 1;
    const GptTable *gpt = nullptr;
    std::optional<std::uint64_t> disk_sectors;
    const MbrPartitions *beyond = nullptr;
};

// The partitions, in number order, that Linux's parsers give for a sector 0
// whose first 512 bytes are mbr, on a disk of sector_size-byte sectors read
// by `read`; gpt is the table read_gpt found (nullptr when none was read),
// disk_sectors the disk's size in logical sectors where known.
// - An MBR with an EE entry that starts at sector 1 (a protective or hybrid
//   MBR) and a valid GUID partition table (of 128-byte entries, as Linux
//   wants them): each used entry, numbered by its place in the array (up to
//   255), that lies on the disk (and does not end before it starts).
// - Else none for an MBR without 55 AA, with a boot flag other than 00 and
//   80, or with an EE entry.
// - Else every primary entry whose size is not 0; an extended one as Linux
//   keeps it clear of file systems: its first 1 KiB, or its first logical
//   sector where sectors are larger; then the logical partitions and the
//   subpartitions, numbered after them (a subpartition of size 0 keeps its number
//   and makes no partition).
// Linux then leaves out a partition that starts at or past the disk's end
// and cuts one that ends past it to the end; that is the caller's.
std::vector<SystemPartition> system_partitions(ConstSectorSpan mbr, std::size_t sector_size,
                                               const LogicalSectorReader &read, const GptTable *gpt,
                                               std::optional<std::uint64_t> disk_sectors);
