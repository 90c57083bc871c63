// What kelmo --table and --json share: which partitions they show and the
// texts of a partition's type and name.
#pragma once

#include "listing.h"
#include "partition_target.h"

#include "cli/partitions.h"

#include <cstdint>
#include <optional>
#include <string>

// Every partition but an unused entry (an MBR entry of system id 00, as the
// listing marks it *EMPTY).
bool is_shown(const NumberedPartition &p);

// By the kind's entry form: the boot flag 80 of an MBR or EBR entry, the
// legacy BIOS bootable attribute (bit 2) of a GPT entry; never a
// subpartition.
bool is_active(const NumberedPartition &p);

// The partition's last sector; none when it has no sectors.
std::optional<std::uint64_t> last_sector(const NumberedPartition &p);

// By the kind's type ids: "83", a type GUID's text; empty for a label's own
// types.
std::string partition_type_id(const NumberedPartition &p);

// By the kind's entry form: the GPT entry's name, or a subpartition's
// description in its label, escaped; empty for an MBR or EBR entry.
std::string partition_name(const NumberedPartition &p);

// The "Holds" column of --table, as lsblk -f shows FSTYPE and LABEL: the
// contents' short name and the label, escaped ("FAT32 KELMOFAT", "ext4",
// "zeros"); "-" for a partition that could not be read.
std::string holds_column(const PartitionHolds &holds);

// kelmo -p N --json: the view of the partition's boot sector as a JSON document.
void print_boot_sector_json(std::uint32_t drive_number, const PartitionTarget &target);
