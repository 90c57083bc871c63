// The field-id guards are programming-error checks that stay in every build.
#undef NDEBUG
#include <cassert>

#include "mbr/mbr.h"

#include "mbr/partition_types.h"

#include <algorithm>
#include <array>

namespace
{

std::size_t field_offset(std::uint8_t index, PartitionField ref)
{
    // ref is itself the byte offset in the entry: PT_System of entry 2 is at 446 + 32 + 4 = 482.
    return BOOTCODE_SIZE + PT_ENTRY_SIZE * index + ref;
}

} // namespace

std::uint8_t pt_byte(ConstSectorSpan mbr, std::uint8_t index, PartitionField ref)
{
    // A 32-bit field read here would yield just its lowest byte.
    assert(ref != PT_FirstSector && ref != PT_TotalSector);
    return mbr[field_offset(index, ref)];
}

std::uint32_t pt_long(ConstSectorSpan mbr, std::uint8_t index, PartitionField ref)
{
    assert(ref == PT_FirstSector || ref == PT_TotalSector);
    return le32(mbr, field_offset(index, ref));
}

std::uint32_t disk_signature(ConstSectorSpan mbr)
{
    return le32(mbr, DISK_SIGNATURE_OFFSET);
}

bool mbr_signature_ok(ConstSectorSpan mbr)
{
    return mbr[SIGNATURE_OFFSET] == 0x55 && mbr[SIGNATURE_OFFSET + 1] == 0xAA;
}

bool same_partition_table(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    // Leaves out the bytes before 446, so sectors that differ only in boot code or disk signature
    // compare equal.
    auto table = [](std::span<const std::uint8_t> sector) {
        return sector.subspan(PARTITION_TABLE_OFFSET, SAVED_SECTOR_SIZE - PARTITION_TABLE_OFFSET);
    };
    return std::ranges::equal(table(a), table(b));
}

bool has_protective_entry(ConstSectorSpan mbr)
{
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i)
        if (pt_byte(mbr, i, PT_System) == MBR_TYPE_GPT_PROTECTIVE)
            return true;
    return false;
}

bool has_extended_entry(ConstSectorSpan mbr)
{
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i)
        if (is_extended_type(pt_byte(mbr, i, PT_System)))
            return true;
    return false;
}

bool entry_holds_space(ConstSectorSpan mbr, std::uint8_t index)
{
    std::uint8_t system = pt_byte(mbr, index, PT_System);
    // Type 00 with a size takes no room here, though the EBR walk, which goes by size, counts such
    // an entry.
    return system != MBR_TYPE_EMPTY && system != MBR_TYPE_GPT_PROTECTIVE &&
           pt_long(mbr, index, PT_TotalSector) != 0;
}

unsigned valid_table_entries(ConstSectorSpan sector)
{
    if (!mbr_signature_ok(sector))
        return 0;
    // end is one past the last sector; guard marks an EE entry, which may overlap others.
    struct Extent {
        std::uint64_t first;
        std::uint64_t end;
        bool guard;
    };
    std::array<Extent, PT_ENTRY_COUNT> used{};
    unsigned count = 0;
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i) {
        const std::uint8_t flag = pt_byte(sector, i, PT_Active);
        // Tested before unused entries are skipped, so a bad flag in an empty entry also rejects
        // the table.
        if (flag != 0 && flag != 0x80)
            return 0;
        const std::uint8_t type = pt_byte(sector, i, PT_System);
        const std::uint64_t first = pt_long(sector, i, PT_FirstSector);
        const std::uint64_t size = pt_long(sector, i, PT_TotalSector);
        if (type == MBR_TYPE_EMPTY || size == 0)
            continue;
        // An end of exactly 2^32 is allowed: first 4294967295 with size 1 passes, size 2 does not.
        // The 64-bit fields keep the sum from wrapping.
        if (first + size > std::uint64_t{1} << 32)
            return 0;
        const Extent next{first, first + size, type == MBR_TYPE_GPT_PROTECTIVE};
        // Compares with the used entries before it, so each pair is checked once. Extents that
        // only touch, such as 100 to 200 and 200 to 300, share no sector, as end is exclusive.
        for (unsigned j = 0; j < count; ++j)
            if (!next.guard && !used[j].guard && next.first < used[j].end &&
                used[j].first < next.end)
                return 0;
        // Filled without gaps even when an unused entry lies between used ones, so the first count
        // elements are the ones to compare.
        used[count++] = next;
    }
    return count;
}
