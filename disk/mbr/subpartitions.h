// Subpartitions: the partitions that Linux finds in a label inside a
// primary entry of the MBR, numbered after the logical partitions. Linux
// looks inside each primary entry with a size, in entry order, for the label
// that its type holds; each label kind's file under kinds/ says which types,
// where the label lies and how it is read. A label that cannot be read or
// fails its checks gives nothing, without a word, as in Linux. Sector numbers
// of these labels are 512-byte units on any drive, as Linux reads them; the
// slice's start and size are the MBR entry's in logical sectors, turned into
// units. Pure logic: the caller reads the sectors.
#pragma once

#include "mbr/sector.h"
#include "mbr/table_kinds.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A kind of label inside a slice: TableKind's bsd, solaris, unixware or minix,
// each described in its file under kinds/ with the LabelFormat it is read by.
using LabelKind = TableKind;

// The label Linux looks for in a primary entry of this type, if any.
std::optional<LabelKind> label_kind(std::uint8_t system);

// True when a primary entry with a size has a type that holds a label.
bool has_label_entry(ConstSectorSpan mbr);

// A primary entry as Linux hands it to a label's parser, in 512-byte units.
struct Slice {
    std::uint8_t system = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

struct Subpartition {
    int number = 0;          // Linux's partition number
    std::uint8_t slot = 0;   // its place in the label: BSD partition a is 0, Solaris and
                             // UnixWare slices and Minix entries by their numbers
    std::uint16_t type = 0;  // BSD fstype, Solaris tag, UnixWare label or Minix system id
    std::uint64_t start = 0; // absolute, in 512-byte units
    std::uint64_t size = 0;  // in 512-byte units; of size 0 it keeps its number
                             // but makes no partition for Linux
};

struct SliceLabel {
    std::uint8_t mbr_entry = 0; // index 0..3 of the slice in the MBR
    LabelKind kind = LabelKind::bsd;
    std::vector<Subpartition> partitions; // in Linux's order and numbers
    std::uint64_t label_unit = 0;         // the 512-byte unit of the disk that holds the label
};

// The labels of the primary entries in entry order, their subpartitions
// numbered from first_number up to LAST_PARTITION_NUMBER; read reads
// whole logical sectors of sector_size bytes. Whether the MBR carries 55 AA
// is the caller's to check.
std::vector<SliceLabel> read_slice_labels(ConstSectorSpan mbr, std::size_t sector_size,
                                          const LogicalSectorReader &read, int first_number);

// "BSD disklabel", "Solaris VTOC", "UnixWare VTOC", "Minix table".
const char *label_title(LabelKind kind);

// A short description of its own kind, of numbers and fixed names only:
// "BSD partition a, fstype 4.2BSD", "Solaris slice 0", "UnixWare slice 3",
// "Minix subpartition, System=129(81)".
std::string subpartition_description(LabelKind kind, const Subpartition &part);

// Where a subpartition lies in logical sectors of sector_size bytes: none
// when its start or size is no whole number of them (Linux counts in 512-byte
// units, so on larger sectors a label can name a place no sector starts at).
struct SectorExtent {
    std::uint64_t first = 0;
    std::uint64_t total = 0;
};
std::optional<SectorExtent> logical_extent(const Subpartition &part, std::size_t sector_size);
