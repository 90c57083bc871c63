// The partitions of a drive beyond its four primary entries: the GUID
// partition table that an entry of type EE guards, or else the logical
// partitions inside the extended entries and the subpartitions of the
// primary ones. Read through one open of the device; what is found wrong is
// said on standard error, the GUID partition table's warnings once a run.
#pragma once

#include "mbr/numbered_partitions.h"
#include "mbr/sector.h"

#include <cstdint>
#include <string>
#include <vector>

// The GUID partition table when the MBR (with 55 AA) has an EE entry, with
// the warning for a damaged half (primary or backup) or for no valid table; and, when
// `logical` is set and the drive holds no GUID partition table, the chains
// of logical partitions, with a warning for each broken one, and the
// subpartitions. A drive that cannot be opened again holds neither.
DrivePartitions read_drive_partitions(std::uint32_t drive_number, ConstSectorSpan mbr,
                                      bool logical);

// The partition that a number names (one from the GUID partition table said
// on standard error); partitions, when given, receives what was read of
// the drive's tables (the logical partitions too), and all, when given,
// every partition the number was looked for among: each that any number
// names when none was found.
NumberedPartition find_partition(ConstSectorSpan mbr, int number, std::uint32_t drive_number,
                                 DrivePartitions *partitions = nullptr,
                                 std::vector<NumberedPartition> *all = nullptr);

// The numbers of the partitions as ranges, a range never across two tables
// or kinds of partition: "1-4, 5-9" (the primary entries, then the logical
// partitions).
std::string partition_ranges(const std::vector<NumberedPartition> &partitions);

// "Invalid partition number(1..4): TEXT", and with the partitions of the
// drive's MBR that was read, "* Drive NN has partitions RANGES."; ends the
// run through usage().
[[noreturn]] void refuse_partition_number(const char *text);
[[noreturn]] void refuse_partition_number(const char *text,
                                          const std::vector<NumberedPartition> &partitions,
                                          std::uint32_t drive_number);

// Reads the drive's sector 0 into `mbr` (with the warning on its sector
// size) and finds the partition that `number` names, as find_partition
// does: 0, or EXIT_DISK_FAILED after "Cannot read MBR!". A number that
// names no partition ends the run through refuse_partition_number, with
// the word the command line gave (`word`) and the partitions there are.
int read_numbered_partition(std::uint32_t drive_number, int number, const std::string &word,
                            Sector &mbr, NumberedPartition &found,
                            DrivePartitions *partitions = nullptr);

// The warning on each partition of the drive's tables that ends past the
// drive's end, where its size is known (an MBR without 55 AA has none).
void warn_of_partitions_past_end(std::uint32_t drive_number, ConstSectorSpan mbr,
                                 const DrivePartitions &partitions);

// Once a run, on an image of the map or of --disk whose declared sector size
// does not fit its table: read in 512-byte sectors, an MBR whose EE or
// extended entry only makes sense in 4096-byte ones (a GPT header at byte
// 4096 and none at 512; an EBR's 55 AA at E x 4096 + 510 and not at
// E x 512 + 510); declared with larger sectors, a table that only makes
// sense in 512-byte ones (the same, the other way round, or primary entries
// that fit the image only in 512-byte sectors).
void warn_of_sector_size(std::uint32_t drive_number, ConstSectorSpan mbr);

// Whether the drive drew the warning of a table that only 512-byte sectors
// fit: every write of the run is then refused.
bool sector_size_in_doubt(std::uint32_t drive_number);
