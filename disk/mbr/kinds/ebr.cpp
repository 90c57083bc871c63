// The logical partitions in the chains of EBRs inside the extended entries
// (logical.h): numbered 5 on in chain order, the extended entries taken in
// entry order; each an entry of an EBR, its start relative to the EBR's
// sector. Its structures are every EBR of the chains, those that only link
// on too. Linux gives every logical partition.
#include "mbr/linux_view.h"
#include "mbr/logical.h"
#include "mbr/numbered_partitions.h"
#include "mbr/table_kinds.h"
#include "mbr/table_places.h"

#include <algorithm>
#include <iterator>

namespace
{

void number_logical(ConstSectorSpan /*mbr*/, const DrivePartitions &tables,
                    std::vector<NumberedPartition> &found)
{
    int number = FIRST_LOGICAL_NUMBER;
    for (const LogicalPartition &logical : logical_partitions(tables.chains)) {
        NumberedPartition &p = found.emplace_back(entry_partition(
            TableKind::ebr, logical.entry, logical.ebr_entry, logical.first_sector, logical.size));
        p.number = number++;
        p.ebr_sector = logical.ebr_sector;
    }
}

void every_ebr(const ReadTables &tables, std::vector<TablePlace> &found)
{
    for (const LogicalChain &chain : tables.chains)
        for (std::uint64_t ebr : chain.ebrs)
            add_table_place(found, TableKind::ebr, ebr, tables.sector_size, SAVED_SECTOR_SIZE);
}

bool logical_in_view(const SystemViewInput &input, std::vector<SystemPartition> &found)
{
    std::ranges::transform(
        logical_partitions(input.beyond->chains), std::back_inserter(found),
        [units = input.units, number = FIRST_LOGICAL_NUMBER](const LogicalPartition &p) mutable {
            return SystemPartition{.number = number++,
                                   .start = p.first_sector * units,
                                   .size = std::uint64_t{p.size} * units};
        });
    return true;
}

} // namespace

extern const TableFormat EBR_TABLE{.kind = TableKind::ebr,
                                   .id = "ebr",
                                   .title = "extended boot record",
                                   .structure = "an extended boot record",
                                   .numbering = Numbering::chain,
                                   .form = EntryForm::mbr_entry,
                                   .types = TypeIds::mbr_system,
                                   .place = Place::ebr,
                                   .number = number_logical,
                                   .places = every_ebr,
                                   .system_view = logical_in_view};
