// The index guard of gpt_entry is a programming-error check that stays in every build.
#undef NDEBUG
#include <cassert>

#include "mbr/gpt.h"

#include "mbr/mbr.h"
#include "mbr/partition_types.h"
#include "mbr/text.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace
{

constexpr char SIGNATURE[] = "EFI PART";
// The header's CRC-32 fills the four bytes from here. header_fault counts them as zero when it
// sums, and rebuild_gpt_half zeroes them before it sums, so the two must agree on this offset.
constexpr std::size_t HEADER_CRC_AT = 16;

// Copies the bytes in disk order, with no swapping of the GUID's fields. The caller makes sure
// that the whole GUID lies inside the span.
Guid guid_at(std::span<const std::uint8_t> bytes, std::size_t at)
{
    Guid guid;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), guid.size(), guid.begin());
    return guid;
}

std::uint32_t crc(std::uint32_t running, std::span<const std::uint8_t> bytes)
{
    // Both callers stay far below 4 GiB: a sector, or an array of at most 1 MiB.
    return static_cast<std::uint32_t>(
        crc32(running, bytes.data(), static_cast<uInt>(bytes.size())));
}

bool is_power_of_two(std::uint32_t n)
{
    // A power of two shares no bit with the number below it: 128 & 127 is 0, while 96 & 95 is 64.
    // Zero needs its own test, because 0 & 0xFFFFFFFF is 0 as well.
    return n != 0 && (n & (n - 1)) == 0;
}

// Whether count sectors from start on and the sectors low..high share one.
bool overlaps(std::uint64_t start, std::uint64_t count, std::uint64_t low, std::uint64_t high)
{
    // The distance low - start is compared with count, since start + count could wrap on values
    // taken from a disk. With start 2 and count 32, low 33 shares a sector (31 < 32) and low 34
    // does not. An empty run shares nothing.
    return count != 0 && start <= high && (low < start || low - start < count);
}

bool in_range(std::uint64_t lba, std::uint64_t first, std::uint64_t last)
{
    return lba >= first && lba <= last;
}

// Reads the header in `sector` (at `lba` of a disk of disk_sectors) into h:
// the first fault it has, or none.
GptFault header_fault(std::span<const std::uint8_t> sector, std::uint64_t lba,
                      std::uint64_t disk_sectors, GptHeader &h)
{
    // Set before the first test, so gpt_array_place later counts the array in sectors of the size
    // really read.
    h.sector_size = static_cast<std::uint32_t>(sector.size());
    if (sector.size() < GPT_HEADER_MIN_SIZE)
        return GptFault::header_size;
    if (std::memcmp(sector.data(), SIGNATURE, 8) != 0)
        return GptFault::signature;
    h.header_size = le32(sector, 12);
    // The upper limit keeps the summed bytes inside the sector; the lower one keeps the
    // subtraction in the third CRC step from wrapping.
    if (h.header_size < GPT_HEADER_MIN_SIZE || h.header_size > sector.size())
        return GptFault::header_size;

    h.header_crc = le32(sector, HEADER_CRC_AT);
    // The checksum is defined with its own field as zero. Summing in three pieces, with four zero
    // bytes in the middle, gives that without a changed copy of the sector: a 92-byte header is
    // summed as 16 + 4 + 72 bytes.
    const std::uint8_t zero[4] = {};
    std::uint32_t sum = crc(0, sector.first(HEADER_CRC_AT));
    sum = crc(sum, zero);
    sum = crc(sum, sector.subspan(HEADER_CRC_AT + 4, h.header_size - HEADER_CRC_AT - 4));
    if (sum != h.header_crc)
        return GptFault::header_crc;

    // The fields are taken only once the checksum matches, so a fault from here on means values
    // that were summed as they stand but do not fit this place or this disk.
    h.own_lba = le64(sector, 24);
    h.other_lba = le64(sector, 32);
    h.first_usable_lba = le64(sector, 40);
    h.last_usable_lba = le64(sector, 48);
    h.disk_guid = guid_at(sector, 56);
    h.array_lba = le64(sector, 72);
    h.entry_count = le32(sector, 80);
    h.entry_size = le32(sector, 84);
    h.array_crc = le32(sector, 88);
    // A header must name the sector it was read from: a primary header copied unchanged to the
    // last sector still says 1 and stops here.
    if (h.own_lba != lba || lba >= disk_sectors)
        return GptFault::own_lba;
    if (h.entry_size < GPT_ENTRY_MIN_SIZE || !is_power_of_two(h.entry_size))
        return GptFault::entry_size;

    const GptArrayPlace array = gpt_array_place(h);
    // This limit also bounds the memory that take_copy allocates for the array.
    if (array.bytes > GPT_ARRAY_MAX_BYTES)
        return GptFault::array_size;
    // The first test keeps disk_sectors - array.sectors from wrapping. On a disk of 1000 sectors
    // an array of 32 may start at 968 at the latest, ending in sector 999.
    if (array.sectors > disk_sectors || array.first_lba > disk_sectors - array.sectors)
        return GptFault::array_outside;
    if (overlaps(array.first_lba, array.sectors, 0, 0) ||
        overlaps(array.first_lba, array.sectors, lba, lba))
        return GptFault::array_overlap;

    // The usable range includes both ends and may hold neither sector 0, this header nor its
    // array. With the header at 1 and the array in 2 to 33, a first usable sector of 34 passes and
    // 33 is a fault.
    const std::uint64_t first = h.first_usable_lba;
    const std::uint64_t last = h.last_usable_lba;
    if (first == 0 || first > last || last >= disk_sectors || in_range(lba, first, last) ||
        overlaps(array.first_lba, array.sectors, first, last))
        return GptFault::usable_range;
    return GptFault::none;
}

// Reads and checks one half, header first, because the header tells where the array lies and how
// long it is. The table is written only when both pass, so a failed primary leaves nothing behind
// in it for the backup's turn.
GptFault take_copy(const GptReader &read, std::uint64_t lba, std::uint64_t disk_sectors,
                   std::size_t sector_size, GptTable &table)
{
    if (lba >= disk_sectors)
        return GptFault::own_lba;
    std::vector<std::uint8_t> sector(sector_size);
    if (!read(lba, sector))
        return GptFault::unreadable;
    const GptHeaderCheck check = check_gpt_header(sector, lba, disk_sectors);
    if (check.fault != GptFault::none)
        return check.fault;
    const GptArrayPlace place = gpt_array_place(check.header);
    // Reads come in whole sectors, so the buffer is rounded up; the bytes after the last entry are
    // cut off again below, once the checksum has passed.
    std::vector<std::uint8_t> array(place.sectors * sector_size);
    if (!array.empty() && !read(place.first_lba, array))
        return GptFault::array_unreadable;
    if (!gpt_array_crc_ok(check.header, array))
        return GptFault::array_crc;
    array.resize(place.bytes);
    table.header = check.header;
    table.array = std::move(array);
    return GptFault::none;
}

} // namespace

// The header comes back even with a fault, filled only as far as the checks got: after a signature
// fault, for example, just the sector size is set.
GptHeaderCheck check_gpt_header(std::span<const std::uint8_t> sector, std::uint64_t lba,
                                std::uint64_t disk_sectors)
{
    GptHeaderCheck check;
    check.fault = header_fault(sector, lba, disk_sectors, check.header);
    return check;
}

GptArrayPlace gpt_array_place(const GptHeader &header)
{
    // Two 32-bit factors: the product fits 64 bits.
    const std::uint64_t bytes = std::uint64_t{header.entry_count} * header.entry_size;
    // A header that never went through header_fault may hold sector size 0, which would divide by
    // zero.
    const std::uint64_t size = header.sector_size != 0 ? header.sector_size : SAVED_SECTOR_SIZE;
    // Rounded up to whole sectors: 128 entries of 128 bytes are 16384 bytes, 32 sectors of 512 or
    // 4 of 4096; 130 entries are 16640 bytes and take 33 sectors of 512.
    return {header.array_lba, bytes, bytes / size + (bytes % size != 0 ? 1 : 0)};
}

// The array may be longer than the entries need, as a buffer of whole sectors is; the surplus is
// not summed. A shorter one fails before anything is read from it.
bool gpt_array_crc_ok(const GptHeader &header, std::span<const std::uint8_t> array)
{
    const std::uint64_t bytes = gpt_array_place(header).bytes;
    return bytes <= GPT_ARRAY_MAX_BYTES && array.size() >= bytes &&
           crc(0, array.first(static_cast<std::size_t>(bytes))) == header.array_crc;
}

// Needs at least one sector, as 0 would wrap to the highest 64-bit value; read_gpt and
// rebuild_gpt_half test for that before they call.
std::uint64_t gpt_backup_lba(std::uint64_t disk_sectors)
{
    return disk_sectors - 1;
}

// The backup is read only when the primary fails, so after a good primary the backup's fault says
// nothing about the disk. It is sought in the last sector, since a failed primary header cannot be
// relied on to name its place.
GptTable read_gpt(const GptReader &read, std::uint64_t disk_sectors, std::size_t sector_size)
{
    GptTable table;
    table.primary = take_copy(read, GPT_PRIMARY_LBA, disk_sectors, sector_size, table);
    if (table.primary == GptFault::none) {
        table.copy = GptCopy::primary;
        return table;
    }
    if (disk_sectors == 0) {
        table.backup = GptFault::own_lba;
        return table;
    }
    table.backup = take_copy(read, gpt_backup_lba(disk_sectors), disk_sectors, sector_size, table);
    if (table.backup == GptFault::none)
        table.copy = GptCopy::backup;
    return table;
}

GptFault gpt_half_fault(const GptReader &read, std::uint64_t lba, std::uint64_t disk_sectors,
                        std::size_t sector_size)
{
    GptTable unused;
    return take_copy(read, lba, disk_sectors, sector_size, unused);
}

// Sector 0, the primary's own sector and places past the end are refused. On a disk of 1000
// sectors, other_lba 899 is used as it is, while 1 or 1000 gives 999.
std::uint64_t gpt_backup_place(const GptHeader &primary, std::uint64_t disk_sectors)
{
    return primary.other_lba > GPT_PRIMARY_LBA && primary.other_lba < disk_sectors
               ? primary.other_lba
               : gpt_backup_lba(disk_sectors);
}

const char *gpt_fault_text(GptFault fault)
{
    switch (fault) {
    case GptFault::none:
        return "it is valid";
    case GptFault::unreadable:
        return "its header cannot be read";
    case GptFault::signature:
        return "its header is missing";
    case GptFault::header_size:
        return "its header's size is wrong";
    case GptFault::header_crc:
        return "its header's CRC-32 differs";
    case GptFault::own_lba:
        return "its header names another sector as its own";
    case GptFault::entry_size:
        return "its entry size is wrong";
    case GptFault::array_size:
        return "its array is larger than 1 MiB";
    case GptFault::array_outside:
        return "its array lies past the disk's end";
    case GptFault::array_overlap:
        return "its array lies over sector 0 or its header";
    case GptFault::usable_range:
        return "its usable sectors do not fit the disk";
    case GptFault::array_unreadable:
        return "its array cannot be read";
    case GptFault::array_crc:
        return "its array's CRC-32 differs";
    }
    return "";
}

GptEntry gpt_entry(const GptHeader &header, std::span<const std::uint8_t> array,
                   std::uint32_t index)
{
    assert(index < header.entry_count && header.entry_size >= GPT_ENTRY_MIN_SIZE);
    // Entries lie entry_size apart, which may exceed the part decoded here: with 256-byte entries,
    // index 3 starts at byte 768.
    const std::size_t at = std::size_t{index} * header.entry_size;
    assert(array.size() >= at + GPT_ENTRY_MIN_SIZE);
    const std::span<const std::uint8_t> bytes = array.subspan(at, GPT_ENTRY_MIN_SIZE);
    GptEntry entry;
    entry.type_guid = guid_at(bytes, 0);
    entry.unique_guid = guid_at(bytes, 16);
    entry.first_lba = le64(bytes, 32);
    entry.last_lba = le64(bytes, 40);
    entry.attributes = le64(bytes, 48);
    for (std::size_t i = 0; i < GPT_NAME_UNITS; ++i)
        entry.name[i] = static_cast<std::uint16_t>(bytes[56 + 2 * i] | bytes[57 + 2 * i] << 8);
    return entry;
}

// The type GUID alone decides; an entry with a reversed or empty range still counts as used, so
// callers check the LBAs themselves.
bool gpt_entry_used(const GptEntry &entry)
{
    return !guid_is_zero(entry.type_guid);
}

std::string gpt_name_utf8(const std::array<std::uint16_t, GPT_NAME_UNITS> &name)
{
    return utf16_text(name);
}

// Both kinds must be present: an EE entry beside one of type 07 is hybrid, EE alone is a plain
// protective MBR, and 07 alone is an ordinary one.
bool is_hybrid_mbr(ConstSectorSpan mbr)
{
    bool protective = false;
    bool other = false;
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i) {
        const std::uint8_t type = pt_byte(mbr, i, PT_System);
        protective = protective || type == MBR_TYPE_GPT_PROTECTIVE;
        other = other || (type != MBR_TYPE_EMPTY && type != MBR_TYPE_GPT_PROTECTIVE);
    }
    return protective && other;
}

namespace
{

void put_le64(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t value)
{
    for (std::size_t i = 0; i < 8; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_le32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Since header_fault tests the checksum before the fields, source_fields stands for a header whose
// CRC matches but whose values do not fit. The return after the switch serves values outside the
// enum.
GptRebuildFault source_fault(GptFault fault)
{
    switch (fault) {
    case GptFault::none:
        return GptRebuildFault::none;
    case GptFault::unreadable:
    case GptFault::signature:
    case GptFault::header_size:
        return GptRebuildFault::source_header;
    case GptFault::header_crc:
        return GptRebuildFault::source_header_crc;
    case GptFault::array_unreadable:
    case GptFault::array_crc:
        return GptRebuildFault::source_array_crc;
    case GptFault::own_lba:
    case GptFault::entry_size:
    case GptFault::array_size:
    case GptFault::array_outside:
    case GptFault::array_overlap:
    case GptFault::usable_range:
        return GptRebuildFault::source_fields;
    }
    return GptRebuildFault::source_fields;
}

} // namespace

// Builds the other half in memory from a source that must pass in full, header and array; nothing
// is written to a disk here. The result is to be used only when its fault is none.
GptRebuild rebuild_gpt_half(GptCopy source, std::span<const std::uint8_t> source_sector,
                            std::span<const std::uint8_t> source_array, std::uint64_t disk_sectors)
{
    GptRebuild out;
    if (disk_sectors < 2) {
        out.fault = GptRebuildFault::source_fields;
        out.source_fault = GptFault::own_lba;
        return out;
    }
    const std::uint64_t source_lba =
        source == GptCopy::primary ? GPT_PRIMARY_LBA : gpt_backup_lba(disk_sectors);
    const GptHeaderCheck check = check_gpt_header(source_sector, source_lba, disk_sectors);
    out.source = check.header;
    out.source_fault = check.fault;
    if (check.fault == GptFault::none && !gpt_array_crc_ok(check.header, source_array))
        out.source_fault = GptFault::array_crc;
    out.fault = source_fault(out.source_fault);
    if (out.fault != GptRebuildFault::none)
        return out;

    const GptHeader &h = check.header;
    const GptArrayPlace array = gpt_array_place(h);
    std::uint64_t other_lba = 0;
    if (source == GptCopy::primary) {
        // The new backup goes only to the last sector. If a disk grew from 1000 to 2000 sectors,
        // the primary still names 999 instead of 1999, and the rebuild stops.
        if (h.other_lba != gpt_backup_lba(disk_sectors)) {
            out.fault = GptRebuildFault::backup_not_last;
            return out;
        }
        out.header_lba = h.other_lba;
        // Past the checks above array.sectors is below disk_sectors.
        out.array_lba = out.header_lba - array.sectors;
        other_lba = GPT_PRIMARY_LBA;
    } else {
        out.header_lba = GPT_PRIMARY_LBA;
        out.array_lba = GPT_PRIMARY_LBA + 1;
        other_lba = h.own_lba;
    }

    // Header and array are neighbours, so one range covers all that would be overwritten: 967 to
    // 999 for that backup, 1 to 33 for a primary with the same array.
    const std::uint64_t low = std::min(out.header_lba, out.array_lba);
    const std::uint64_t high = std::max(out.header_lba, out.array_lba + array.sectors - 1);
    for (std::uint32_t i = 0; i < h.entry_count; ++i) {
        const GptEntry entry = gpt_entry(h, source_array, i);
        // A reversed range is skipped, because its length would wrap in the subtraction.
        if (gpt_entry_used(entry) && entry.first_lba <= entry.last_lba &&
            overlaps(entry.first_lba, entry.last_lba - entry.first_lba + 1, low, high)) {
            out.fault = GptRebuildFault::partition_over_target;
            out.partition = i + 1;
            return out;
        }
    }

    const std::size_t sector_size = source_sector.size();
    // The copy keeps what both halves share, such as the disk GUID and the usable range; only the
    // places and the checksums are set anew.
    out.header.assign(source_sector.begin(), source_sector.end());
    put_le64(out.header, 24, out.header_lba);
    put_le64(out.header, 32, other_lba);
    put_le64(out.header, 72, out.array_lba);
    const auto array_bytes = static_cast<std::size_t>(array.bytes);
    put_le32(out.header, 88, crc(0, source_array.first(array_bytes)));
    // The header's checksum comes last, over its field as zero: a field changed after this would
    // make it wrong.
    put_le32(out.header, HEADER_CRC_AT, 0);
    put_le32(out.header, HEADER_CRC_AT,
             crc(0, std::span<const std::uint8_t>(out.header).first(h.header_size)));
    out.array.assign(static_cast<std::size_t>(array.sectors) * sector_size, 0);
    std::copy_n(source_array.begin(), std::min(source_array.size(), out.array.size()),
                out.array.begin());

    // What the source's fields give at the new place must hold there too.
    if (check_gpt_header(out.header, out.header_lba, disk_sectors).fault != GptFault::none) {
        out.fault = GptRebuildFault::source_fields;
        out.header.clear();
        out.array.clear();
    }
    return out;
}

// Tells what an overwrite would destroy: none when the target is no valid half, target_same when
// it already holds the rebuilt bytes, target_valid when it is a sound half that differs.
GptRebuildFault check_gpt_target(const GptRebuild &rebuild,
                                 std::span<const std::uint8_t> target_sector,
                                 std::span<const std::uint8_t> target_array,
                                 std::uint64_t disk_sectors)
{
    const GptHeaderCheck check = check_gpt_header(target_sector, rebuild.header_lba, disk_sectors);
    if (check.fault != GptFault::none || !gpt_array_crc_ok(check.header, target_array))
        return GptRebuildFault::none;
    const std::size_t header_size = check.header.header_size;
    const auto array_bytes = static_cast<std::size_t>(gpt_array_place(check.header).bytes);
    // Only the header's stated size and the entries are compared, not the padding after them. The
    // size tests stand before each std::equal to keep it inside the rebuilt buffers.
    const bool same = rebuild.header.size() >= header_size &&
                      std::equal(target_sector.begin(),
                                 target_sector.begin() + static_cast<std::ptrdiff_t>(header_size),
                                 rebuild.header.begin()) &&
                      array_bytes <= rebuild.array.size() &&
                      std::equal(target_array.begin(),
                                 target_array.begin() + static_cast<std::ptrdiff_t>(array_bytes),
                                 rebuild.array.begin());
    return same ? GptRebuildFault::target_same : GptRebuildFault::target_valid;
}
