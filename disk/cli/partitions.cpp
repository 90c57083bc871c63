#include "cli/partitions.h"

#include "cli/frame.h"
#include "device/sector_io.h"
#include "mbr/linux_view.h"
#include "mbr/mbr.h"
#include "mbr/partition_types.h"

#include <array>
#include <cstdio>
#include <limits>

namespace
{

std::array<bool, 256> gpt_warned{};

// Said once a run, whichever action reads the table first.
void warn_gpt_once(std::uint32_t drive_value, const GptTable &table)
{
    bool &warned = gpt_warned[drive_of(drive_value)];
    if (warned || table.copy == GptCopy::primary)
        return;
    warned = true;
    auto value = static_cast<unsigned>(drive_value);
    if (table.copy == GptCopy::backup)
        std::fprintf(stderr,
                     "*Warning: The primary GUID partition table of drive %02X is damaged; its "
                     "backup is used.\n",
                     value);
    else
        std::fprintf(stderr,
                     "*Warning: Drive %02X has a protective MBR but no valid GUID partition "
                     "table.\n",
                     value);
}

} // namespace

DrivePartitions read_drive_partitions(std::uint32_t drive_value, ConstSectorSpan mbr, bool logical)
{
    DrivePartitions found;
    bool protective = mbr_signature_ok(mbr) && has_protective_entry(mbr);
    bool beyond =
        logical && mbr_signature_ok(mbr) && (has_extended_entry(mbr) || has_label_entry(mbr));
    if (!protective && !beyond)
        return found;
    auto walk = [&](const DriveView &view, const SectorRunReader &read) {
        if (protective) {
            // Without a known size the backup cannot be found, and the
            // primary's place on the disk is checked by its reads alone.
            std::uint64_t sectors =
                view.sectors.value_or(std::numeric_limits<std::uint64_t>::max());
            GptTable table = read_gpt(read, sectors, view.sector_size);
            warn_gpt_once(drive_value, table);
            if (table.copy)
                found.gpt = std::move(table);
        }
        if (!logical || found.gpt)
            return;
        MbrPartitions numbered = read_mbr_partitions(mbr, view.sector_size, read);
        found.chains = std::move(numbered.chains);
        found.labels = std::move(numbered.labels);
        found.sector_size = view.sector_size;
    };
    read_through_one_open(drive_of(drive_value), walk);
    for (const LogicalChain &chain : found.chains)
        if (chain.broken_at)
            std::fprintf(stderr,
                         "*Warning: The chain of logical partitions on drive %02X is broken at "
                         "sector %llu.\n",
                         static_cast<unsigned>(drive_value),
                         static_cast<unsigned long long>(*chain.broken_at));
    return found;
}
