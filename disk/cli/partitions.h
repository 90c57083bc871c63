// The partitions of a drive beyond its four primary entries: the GUID
// partition table that an entry of type EE guards, or else the logical
// partitions inside the extended entries and the subpartitions of the
// primary ones. Read through one open of the device; what is found wrong is
// said on standard error, the GUID partition table's warnings once a run.
#pragma once

#include "mbr/gpt.h"
#include "mbr/logical.h"
#include "mbr/sector.h"
#include "mbr/subpartitions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct DrivePartitions {
    std::optional<GptTable> gpt;      // set when the drive holds a GUID partition table
    std::vector<LogicalChain> chains; // of a drive without one, when asked for
    std::vector<SliceLabel> labels;   // likewise: the subpartitions, numbered on
    std::uint32_t sector_size = SAVED_SECTOR_SIZE; // of the walk: subpartitions count in
                                                   // 512-byte units
};

// The GUID partition table when the MBR (with 55 AA) has an EE entry, with
// the warning for a damaged primary copy or for no valid table; and, when
// `logical` is set and the drive holds no GUID partition table, the chains
// of logical partitions, with a warning for each broken one, and the
// subpartitions. A drive that cannot be opened again holds neither.
DrivePartitions read_drive_partitions(std::uint32_t drive_value, ConstSectorSpan mbr, bool logical);

// The partition that a number names, as Linux numbers the disk: on a disk
// with a GUID partition table entry N of its array (said on standard
// error); else 1 to 4 the primary entries (an empty one too), 5 on the
// logical partitions and then the subpartitions.
struct NumberedPartition {
    bool exists = false;
    std::string type; // the type's name, empty when kelmo.os has none
    std::uint64_t first = 0;
    std::uint64_t sectors = 0;
    bool primary = false;    // one of the MBR's four entries
    std::uint8_t system = 0; // a primary or logical entry's type
    bool gpt = false;
    std::optional<std::uint64_t> ebr_sector; // a logical partition's EBR
};
// partitions, when given, receives what was read of the drive's tables.
NumberedPartition find_partition(ConstSectorSpan mbr, int number, std::uint32_t drive_value,
                                 DrivePartitions *partitions = nullptr);

// Once a run: the warning on an image of the map or of --disk read in
// 512-byte sectors whose MBR's EE or extended entry only makes sense in
// 4096-byte ones (a GPT header at byte 4096 and none at 512; an EBR's 55 AA
// at E x 4096 + 510 and not at E x 512 + 510).
void warn_of_larger_sectors(std::uint32_t drive_value, ConstSectorSpan mbr);
