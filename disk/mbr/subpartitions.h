// Subpartitions: the partitions that Linux finds in a label inside a
// primary entry of the MBR, numbered after the logical partitions. Pure
// logic: the caller reads the sectors.
//
// Linux looks inside each primary entry with a size, in entry order, by
// its type:
// - A5 (FreeBSD), A6 (OpenBSD), A9 (NetBSD): a BSD disklabel in the slice's
//   sector 1, magic 82564557 in its first field (Linux and libblkid look at
//   no other). Of its first min(count, 16) partitions, those of fstype 0 are
//   skipped, and so are the one that spans the whole slice and any that does
//   not lie inside the slice. Starts are absolute, but in a FreeBSD slice
//   whose partition c starts at 0 they are relative to the slice.
// - 82 (also Linux swap) and BF: a Solaris x86 VTOC in the slice's sector 1
//   with its sanity word 600DDEEE and version 1; 8 slices, or 16 when it
//   says more than 8; each slice with a size, its start relative to the slice.
// - 63: a UnixWare disklabel in the slice's sector 29 (magics CA5E600D and
//   600DDEEE); slices 1 to 15 (0 is the whole disk) whose label is not 0,
//   absolute starts.
// - 81: an MBR-like table in the slice's first sector, with 55 AA and
//   entry 0 of type 81; each entry of type 81, absolute starts.
// A label that cannot be read or fails its checks gives nothing, without a
// word, as in Linux. Sector numbers of these labels are 512-byte units on any
// drive, as Linux reads them; the slice's start and size are the MBR entry's
// in logical sectors, turned into units.
#pragma once

#include "mbr/sector.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class LabelKind : std::uint8_t { bsd, solaris, unixware, minix };

// The label Linux looks for in a primary entry of this type, if any.
std::optional<LabelKind> label_kind(std::uint8_t system);

// True when a primary entry with a size has a type that holds a label.
bool has_label_entry(ConstSectorSpan mbr);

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
