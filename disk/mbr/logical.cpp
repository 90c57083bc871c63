#include "mbr/logical.h"

#include "mbr/partition_types.h"

#include <algorithm>

// Sector numbers here stay below 2^34: an EBR lies at most 2^32 - 1 past the
// extended partition's start (a 32-bit field), and a logical partition at most
// 2^32 - 1 past its EBR, so no sum of them can overflow 64 bits.
LogicalChain walk_ebr_chain(ConstSectorSpan mbr, std::uint8_t index, const EbrReader &read)
{
    LogicalChain chain;
    chain.mbr_entry = index;
    const std::uint64_t start = pt_long(mbr, index, PT_FirstSector);
    const std::uint32_t size = pt_long(mbr, index, PT_TotalSector);
    if (size == 0)
        return chain;

    std::vector<std::uint64_t> visited{0}; // the MBR is no EBR
    std::uint64_t next = start;
    for (;;) {
        if (visited.size() > MAX_EBR_COUNT ||
            std::find(visited.begin(), visited.end(), next) != visited.end()) {
            chain.broken_at = next;
            return chain;
        }
        Sector ebr{};
        if (!read(next, ebr)) {
            chain.broken_at = next;
            return chain;
        }
        if (!mbr_signature_ok(ebr)) {
            if (visited.size() > 1)
                chain.broken_at = next;
            return chain;
        }
        visited.push_back(next);

        const std::uint32_t logical_size = pt_long(ebr, 0, PT_TotalSector);
        if (logical_size != 0 && !is_extended_type(pt_byte(ebr, 0, PT_System))) {
            LogicalPartition part{};
            std::copy_n(ebr.begin() + BOOTCODE_SIZE, PT_ENTRY_SIZE, part.entry.begin());
            part.first_sector = next + pt_long(ebr, 0, PT_FirstSector);
            part.size = logical_size;
            part.ebr_sector = next;
            chain.partitions.push_back(part);
        }

        const std::uint8_t link_type = pt_byte(ebr, 1, PT_System);
        if (link_type == MBR_TYPE_EMPTY || pt_long(ebr, 1, PT_TotalSector) == 0)
            return chain;
        const std::uint32_t link = pt_long(ebr, 1, PT_FirstSector);
        next = start + link;
        if (!is_extended_type(link_type) || link >= size) {
            chain.broken_at = next;
            return chain;
        }
    }
}

std::vector<LogicalChain> walk_ebr_chains(ConstSectorSpan mbr, const EbrReader &read)
{
    std::vector<LogicalChain> chains;
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i)
        if (is_extended_type(pt_byte(mbr, i, PT_System)))
            chains.push_back(walk_ebr_chain(mbr, i, read));
    return chains;
}

std::vector<LogicalPartition> logical_partitions(const std::vector<LogicalChain> &chains)
{
    std::vector<LogicalPartition> all;
    for (const LogicalChain &chain : chains)
        all.insert(all.end(), chain.partitions.begin(), chain.partitions.end());
    return all;
}
