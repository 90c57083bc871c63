/*
 * Builds the list of partitions for a disk from its sector 0, taking one of two routes. A usable
 * GUID table behind a protective entry gives the list alone; otherwise the four primary entries
 * come first, then logical partitions, then subpartitions. Starts and sizes leave here in 512-byte
 * units, whatever the disk's sector size.
 */
#include "mbr/linux_view.h"

#include "mbr/mbr.h"
#include "mbr/partition_types.h"

#include <algorithm>
#include <iterator>

namespace
{

// The boot flags Linux's MBR parser takes; any other means no table.
bool boot_flags_ok(ConstSectorSpan mbr)
{
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i) {
        const std::uint8_t flag = pt_byte(mbr, i, PT_Active);
        if (flag != 0x00 && flag != 0x80)
            return false;
    }
    return true;
}

// An EE entry at sector 1, where the GUID partition table's header is.
bool guards_gpt_header(ConstSectorSpan mbr)
{
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i)
        if (pt_byte(mbr, i, PT_System) == MBR_TYPE_GPT_PROTECTIVE &&
            pt_long(mbr, i, PT_FirstSector) == GPT_PRIMARY_LBA)
            return true;
    return false;
}

std::vector<SystemPartition> gpt_partitions(const GptTable &gpt, std::uint64_t units,
                                            std::optional<std::uint64_t> disk_sectors)
{
    std::vector<SystemPartition> parts;
    // The cap keeps i + 1 within the last partition number, however many entries the header
    // claims.
    const std::uint32_t count =
        std::min<std::uint32_t>(gpt.header.entry_count, LAST_PARTITION_NUMBER);
    for (std::uint32_t i = 0; i < count; ++i) {
        const GptEntry entry = gpt_entry(gpt.header, gpt.array, i);
        // A skipped entry still uses up its number: with entries 0 and 2 in use, the partitions
        // are 1 and 3.
        if (!gpt_entry_used(entry) || entry.last_lba < entry.first_lba)
            continue;
        // Without a known disk size this check is left out and entries are listed as they stand.
        if (disk_sectors && (entry.first_lba >= *disk_sectors || entry.last_lba >= *disk_sectors))
            continue;
        // The last LBA is inclusive, hence the + 1: LBAs 2048 to 4095 on 4096-byte sectors give
        // start 16384 and size 16384.
        parts.push_back({static_cast<int>(i + 1), entry.first_lba * units,
                         (entry.last_lba - entry.first_lba + 1) * units});
    }
    return parts;
}

} // namespace

MbrPartitions read_mbr_partitions(ConstSectorSpan mbr, std::size_t sector_size,
                                  const LogicalSectorReader &read)
{
    MbrPartitions found;
    found.chains = walk_ebr_chains(mbr, ebr_reader(read, sector_size));
    // The chains have to be walked first, because subpartition numbers follow the logical ones:
    // with three logical partitions the labels begin at 8.
    const auto logical = static_cast<int>(logical_partitions(found.chains).size());
    found.labels = read_slice_labels(mbr, sector_size, read, FIRST_LOGICAL_NUMBER + logical);
    return found;
}

std::vector<SystemPartition> system_partitions(ConstSectorSpan mbr, std::size_t sector_size,
                                               const LogicalSectorReader &read, const GptTable *gpt,
                                               std::optional<std::uint64_t> disk_sectors)
{
    // 512-byte units in a logical sector: 1 for 512-byte sectors, 8 for 4096-byte ones.
    const std::uint64_t units = sector_size / SAVED_SECTOR_SIZE;
    if (!mbr_signature_ok(mbr))
        return {};
    // Linux takes no table of entries larger than 128 bytes.
    if (gpt != nullptr && gpt->copy && gpt->header.entry_size == GPT_ENTRY_MIN_SIZE &&
        guards_gpt_header(mbr))
        return gpt_partitions(*gpt, units, disk_sectors);
    // Reached also when a GUID table was refused above, so an EE entry gives an empty list here
    // and never a partition.
    if (!boot_flags_ok(mbr) || has_protective_entry(mbr))
        return {};

    std::vector<SystemPartition> parts;
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i) {
        const std::uint64_t start = pt_long(mbr, i, PT_FirstSector) * units;
        std::uint64_t size = pt_long(mbr, i, PT_TotalSector) * units;
        if (size == 0)
            continue;
        // Two units are 1 KiB: an extended entry shrinks to 2 units on 512-byte sectors and to 8
        // on 4096-byte ones. The outer min keeps an entry that is smaller still at its own size.
        if (is_extended_type(pt_byte(mbr, i, PT_System)))
            size = std::min(size, std::max<std::uint64_t>(units, 2));
        parts.push_back({i + 1, start, size});
    }
    const MbrPartitions beyond = read_mbr_partitions(mbr, sector_size, read);
    // The counter lives in the lambda and moves on with each logical partition, so numbers run
    // from 5 without gaps.
    std::ranges::transform(
        logical_partitions(beyond.chains), std::back_inserter(parts),
        [units, number = FIRST_LOGICAL_NUMBER](const LogicalPartition &p) mutable {
            return SystemPartition{number++, p.first_sector * units, std::uint64_t{p.size} * units};
        });
    // Starts and sizes of subpartitions are taken over unscaled, unlike the sector counts above,
    // and their numbers come with them.
    for (const SliceLabel &label : beyond.labels)
        for (const Subpartition &p : label.partitions)
            if (p.size != 0)
                parts.push_back({p.number, p.start, p.size});
    return parts;
}
