// Every partition of a disk's tables, numbered as Linux numbers the disk
// (sdaN), which is how bootpull N and kelmo -p N take the numbers: on a disk
// with a GUID partition table entry N of its array; else 1 to 4 the primary
// entries (an unused one too), 5 on the logical partitions and then the
// subpartitions. Each kind numbers its own (table_kinds.h). Pure logic over
// the tables the caller read.
#pragma once

#include "mbr/gpt.h"
#include "mbr/logical.h"
#include "mbr/mbr.h"
#include "mbr/sector.h"
#include "mbr/subpartitions.h"
#include "mbr/table_kinds.h"
#include "mbr/type_names.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// What was read of a drive's tables beyond sector 0.
struct DrivePartitions {
    std::optional<GptTable> gpt;      // set when the drive holds a GUID partition table
    std::vector<LogicalChain> chains; // of a drive without one, when asked for
    std::vector<SliceLabel> labels;   // likewise: the subpartitions, numbered on
    std::uint32_t sector_size = SAVED_SECTOR_SIZE; // of the walk: subpartitions count in
                                                   // 512-byte units
};

struct NumberedPartition {
    bool exists = false;
    TableKind kind = TableKind::mbr;
    int number = 0;
    std::string type; // the type's name, empty when kelmo.os has none
    std::uint64_t first = 0;
    std::uint64_t sectors = 0;
    std::uint8_t system = 0; // its type, where the kind's types are MBR system ids
    // Its place in its table: the MBR's or the EBR's entry (0..3), the GUID
    // partition table's array index, or the slot in a label.
    std::uint32_t index = 0;
    std::uint8_t slice = 0; // of a subpartition, the MBR entry (0..3) of its slice
    // Of a logical partition its EBR, from which its boot sector may count
    // its hidden sectors.
    std::optional<std::uint64_t> ebr_sector;
    std::array<std::uint8_t, PT_ENTRY_SIZE> entry{}; // of an MBR or EBR entry, its bytes
    GptEntry gpt_entry;                              // of a GPT entry
    Subpartition subpartition;                       // of a subpartition
};

// Every partition of the drive's tables in number order: the used entries
// of a GUID partition table, or the four primary entries, the logical
// partitions and the subpartitions that lie on whole logical sectors.
std::vector<NumberedPartition> numbered_partitions(ConstSectorSpan mbr,
                                                   const DrivePartitions &partitions);

// Sector 0's four entries as partitions 1 to 4, a protective MBR's too.
std::vector<NumberedPartition> sector_0_entries(ConstSectorSpan mbr);

// The partition of an MBR or EBR entry (its 16 bytes) of the kind, at its
// place in its table.
NumberedPartition entry_partition(TableKind kind, std::span<const std::uint8_t> bytes,
                                  std::uint32_t index, std::uint64_t first, std::uint64_t sectors);

// What kelmo.os says of its type; an empty entry where the kind's types are
// none that kelmo.os names.
const TypeNameEntry &type_name_of(const NumberedPartition &p);

// An entry of type 00 in a table that numbers every entry: it stands in the
// table, but is no partition.
bool is_unused_entry(const NumberedPartition &p);

// An unused entry whose first sector is 0, as the listing marks it *EMPTY.
// It names no sector of its own.
bool is_empty_entry(const NumberedPartition &p);

// An entry of a table that numbers every entry, at sector 0: what it names
// is the MBR.
bool names_sector_0(const NumberedPartition &p);

// The structure of the tables that the partition's first sector is: the MBR
// at sector 0, the first EBR of an extended entry; none for any other.
std::optional<TableKind> table_at_start(const NumberedPartition &p);

// Whether the numbers of two partitions come from one table: the same kind
// and, for subpartitions, the same slice.
bool same_table(const NumberedPartition &a, const NumberedPartition &b);
