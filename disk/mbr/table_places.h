// Where the structures that the listing reads lie on a disk, in bytes:
// sector 0, every EBR, both copies of a GUID partition table (headers and
// arrays) and the labels of subpartitions, each kind's as its description
// says (table_kinds.h). A write of -p N that overlaps one of them is
// refused. Pure logic over what the caller read.
#pragma once

#include "mbr/gpt.h"
#include "mbr/logical.h"
#include "mbr/sector.h"
#include "mbr/subpartitions.h"
#include "mbr/table_kinds.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// What a place holds: the structure of a kind of table.
using TableStructure = TableKind;

struct TablePlace {
    TableStructure what = TableStructure::mbr;
    std::uint64_t first = 0; // bytes from the disk's start
    std::uint64_t bytes = 0;
};

// What was read of a disk's tables.
struct ReadTables {
    std::size_t sector_size = SAVED_SECTOR_SIZE;
    std::optional<std::uint64_t> sectors; // the disk's size in logical sectors, when known
    const GptTable *gpt = nullptr;        // a GUID partition table that was taken
    // The header of the copy not taken, where it was read and checks out;
    // else its array is looked for where partitioners put it (the backup's
    // just before the disk's last sector, the primary's at LBA 2).
    const GptHeader *other_gpt = nullptr;
    std::span<const LogicalChain> chains;
    std::span<const SliceLabel> labels;
};

// Every structure of the tables: sector 0's 512 bytes, each EBR's 512, the
// GPT's headers (their whole sectors: LBA 1, the disk's last and the one the
// header names) and both arrays, a BSD disklabel's or a VTOC's 512-byte
// unit, a Minix table's 64 entries and signature.
std::vector<TablePlace> table_places(const ReadTables &tables);

// Appends the place of `bytes` bytes from logical sector lba (of
// sector_size bytes) on; nothing for a place that no 64-bit offset reaches.
void add_table_place(std::vector<TablePlace> &places, TableStructure what, std::uint64_t lba,
                     std::size_t sector_size, std::uint64_t bytes);

// The first structure that the bytes from the start of logical sector
// `sector` (of sector_size bytes) on, `bytes` of them, overlap; none when
// they overlap none (a place past any 64-bit offset overlaps nothing).
std::optional<TableStructure> overlapped_structure(std::span<const TablePlace> places,
                                                   std::uint64_t sector, std::size_t sector_size,
                                                   std::size_t bytes);

// As a noun phrase, the kind's: "the MBR", "an extended boot record", "the
// GUID partition table", "a BSD disklabel", "a Solaris VTOC", "a UnixWare
// VTOC", "a Minix subpartition table".
const char *structure_name(TableStructure what);
