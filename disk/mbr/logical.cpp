/*
 * Follows each extended entry of an MBR through its linked EBRs and gathers the logical partitions
 * they hold. walk_ebr_chains hands the extended entries, in entry order, to walk_ebr_chain, which
 * reads sectors through an EbrReader such as ebr_reader makes from a reader of whole logical
 * sectors. A chain that breaks keeps what it had gathered and notes the sector in broken_at.
 * logical_partitions then joins the chains, and a partition's place in that list gives its number,
 * so the order must hold throughout.
 */
#include "mbr/logical.h"

#include "mbr/partition_types.h"

#include <algorithm>
#include <vector>

// Sector numbers here stay below 2^34: an EBR lies at most 2^32 - 1 past the
// extended partition's start (a 32-bit field), and a logical partition at most
// 2^32 - 1 past its EBR, so no sum of them can overflow 64 bits.
namespace
{

// Whether entry i (2 or 3) of the EBR at `ebr` is taken: Linux checks these
// two against the link that led there and the extended partition.
bool late_entry_fits(ConstSectorSpan table, std::uint8_t i, std::uint64_t ebr,
                     std::uint64_t link_size, std::uint64_t start, std::uint64_t size)
{
    const std::uint64_t offset = pt_long(table, i, PT_FirstSector);
    const std::uint64_t length = pt_long(table, i, PT_TotalSector);
    const std::uint64_t first = ebr + offset;
    // The sums are 64-bit, so two large fields cannot wrap and pass. With a link of size 1000,
    // offset 900 and length 200 reach 1100 and the entry is dropped.
    return offset + length <= link_size && first >= start && first + length <= start + size;
}

} // namespace

EbrReader ebr_reader(const LogicalSectorReader &read, std::size_t sector_size)
{
    // The buffer belongs to the closure and serves every call, hence mutable; read is only
    // referenced.
    return [&read, whole = std::vector<std::uint8_t>(sector_size)](std::uint64_t sector,
                                                                   SectorSpan out) mutable {
        if (!read(sector, whole))
            return false;
        // Needs sector_size to be no smaller than out.
        std::copy_n(whole.begin(), out.size(), out.begin());
        return true;
    };
}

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
    std::uint64_t link_size = size;
    std::size_t without_data = 0; // EBRs read since the last one that held a logical partition
    for (;;) {
        // visited holds the MBR's 0 as well, so after 255 EBRs its size is 256 and the next is
        // refused unread.
        if (visited.size() > MAX_EBR_COUNT || without_data >= MAX_EBRS_WITHOUT_DATA ||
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
            // Only the 0 is in visited at the first EBR: no signature there means an empty
            // extended partition, not a break.
            if (visited.size() > 1)
                chain.broken_at = next;
            return chain;
        }
        visited.push_back(next);
        chain.ebrs.push_back(next);
        // Counted before the entries are looked at; a logical partition found below sets it back
        // to 0.
        ++without_data;

        for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i) {
            const std::uint32_t logical_size = pt_long(ebr, i, PT_TotalSector);
            if (logical_size == 0 || is_extended_type(pt_byte(ebr, i, PT_System)))
                continue;
            if (i >= 2 && !late_entry_fits(ebr, i, next, link_size, start, size))
                continue;
            LogicalPartition part{};
            const std::size_t at = PARTITION_TABLE_OFFSET + PT_ENTRY_SIZE * i;
            std::copy_n(ebr.begin() + static_cast<std::ptrdiff_t>(at), PT_ENTRY_SIZE,
                        part.entry.begin());
            // Relative to this EBR, while a link is relative to the extended partition: with start
            // 2048 and this EBR at 10048, a first sector of 63 gives 10111, but a link offset of
            // 20000 gives 22048.
            part.first_sector = next + pt_long(ebr, i, PT_FirstSector);
            part.size = logical_size;
            part.ebr_sector = next;
            part.ebr_entry = i;
            chain.partitions.push_back(part);
            without_data = 0;
        }

        std::uint8_t link = 0;
        while (link < PT_ENTRY_COUNT && (pt_long(ebr, link, PT_TotalSector) == 0 ||
                                         !is_extended_type(pt_byte(ebr, link, PT_System))))
            ++link;
        if (link == PT_ENTRY_COUNT)
            return chain;
        const std::uint32_t offset = pt_long(ebr, link, PT_FirstSector);
        next = start + offset;
        link_size = pt_long(ebr, link, PT_TotalSector);
        // Checked once next is set, so that broken_at can name the sector. An offset equal to size
        // is already one past the end.
        if (offset >= size) {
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
    // 255 - 5 + 1 = 251 partitions over all chains together; later ones get no number and are
    // dropped.
    constexpr std::size_t most = LAST_PARTITION_NUMBER - FIRST_LOGICAL_NUMBER + 1;
    std::vector<LogicalPartition> all;
    for (const LogicalChain &chain : chains)
        all.insert(all.end(), chain.partitions.begin(), chain.partitions.end());
    if (all.size() > most)
        all.resize(most);
    return all;
}
