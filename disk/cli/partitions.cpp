/*
 * Finds the partitions that the four primary entries do not show and checks the table against the
 * drive that holds it. read_drive_partitions collects the tables, find_partition numbers them and
 * looks one up, and read_numbered_partition puts the sector read, the sector size warning and the
 * lookup in a row for a tool. Arrays indexed by drive number last for the whole run: they keep
 * warnings from being repeated, and one also keeps the verdict that sector_size_in_doubt returns.
 * That verdict is false until warn_of_sector_size has looked at the drive, so the check has to
 * come before the question.
 */
#include "cli/partitions.h"

#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/warnings.h"
#include "device/device_map.h"
#include "device/sector_io.h"
#include "mbr/gpt.h"
#include "mbr/linux_view.h"
#include "mbr/mbr.h"
#include "mbr/partition_types.h"
#include "mbr/table_places.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace
{

// Set only when a warning is said; a drive whose table drew none stays false and is looked at
// again on the next read.
std::array<bool, 256> gpt_warned{};

// Said once a run, whichever action reads the table first. backup: why the
// backup half of a table read from the primary is not valid.
void warn_gpt_once(std::uint32_t drive_number, const GptTable &table, GptFault backup)
{
    bool &warned = gpt_warned[drive_of(drive_number)];
    // A primary with no known backup fault leaves before the flag is set, so a later read of the
    // drive can still warn.
    if (warned || (table.copy == GptCopy::primary && backup == GptFault::none))
        return;
    warned = true;
    auto drive_hex = static_cast<unsigned>(drive_number);
    // An empty copy equals neither value, so a drive without any valid half ends in the last
    // branch.
    if (table.copy == GptCopy::primary)
        warn(WarningId::gpt_backup_damaged,
             "The backup GPT of drive %02X is damaged (%s); the partitions are read from the "
             "primary at sector %llu: kelmo --gpt-from-primary rebuilds it.\n",
             drive_hex, gpt_fault_text(backup), static_cast<unsigned long long>(GPT_PRIMARY_LBA));
    else if (table.copy == GptCopy::backup)
        warn(WarningId::gpt_primary_damaged,
             "The primary GPT of drive %02X is damaged (%s); the partitions are read from the "
             "backup at sector %llu: kelmo --gpt-from-backup rebuilds it.\n",
             drive_hex, gpt_fault_text(table.primary),
             static_cast<unsigned long long>(table.header.own_lba));
    else
        warn(WarningId::gpt_missing,
             "Drive %02X has a protective MBR but no valid GUID partition table.\n", drive_hex);
}

} // namespace

DrivePartitions read_drive_partitions(std::uint32_t drive_number, ConstSectorSpan mbr, bool logical)
{
    DrivePartitions found;
    bool protective = mbr_signature_ok(mbr) && has_protective_entry(mbr);
    // Label entries count here as well as extended ones, since both lead to partitions outside the
    // four entries. Both flags need 55 AA, because without it the type bytes mean nothing.
    bool beyond =
        logical && mbr_signature_ok(mbr) && (has_extended_entry(mbr) || has_label_entry(mbr));
    // With nothing to follow, the device is not opened a second time.
    if (!protective && !beyond)
        return found;
    // Runs while the device is open and leaves its results in `found`; if the open fails, `found`
    // stays empty.
    auto walk = [&](const DriveView &view, const SectorRunReader &read) {
        if (protective) {
            // Without a known size the backup cannot be found, and the
            // primary's place on the disk is checked by its reads alone.
            std::uint64_t sectors =
                view.sectors.value_or(std::numeric_limits<std::uint64_t>::max());
            GptTable table = read_gpt(read, sectors, view.sector_size);
            // The backup's place is known only with the disk's size.
            GptFault backup = GptFault::none;
            // The backup is checked only while its fault could still be said: once the drive has
            // had its warning, the extra reads would serve nothing.
            if (table.copy == GptCopy::primary && view.sectors &&
                !gpt_warned[drive_of(drive_number)])
                backup = gpt_half_fault(read, gpt_backup_place(table.header, sectors), sectors,
                                        view.sector_size);
            warn_gpt_once(drive_number, table, backup);
            if (table.copy)
                found.gpt = std::move(table);
        }
        // A protective MBR without a valid GUID partition table does not stop here: with `logical`
        // set, its extended and label entries are still followed.
        if (!logical || found.gpt)
            return;
        MbrPartitions numbered = read_mbr_partitions(mbr, view.sector_size, read);
        found.chains = std::move(numbered.chains);
        found.labels = std::move(numbered.labels);
        found.sector_size = view.sector_size;
    };
    read_through_one_open(drive_of(drive_number), walk);
    // Empty when a GUID partition table was found or `logical` was not set, as the walk then
    // leaves before it fills the chains.
    for (const LogicalChain &chain : found.chains)
        if (chain.broken_at)
            warn(WarningId::logical_chain_broken,
                 "The chain of logical partitions on drive %02X is broken at sector %llu.\n",
                 static_cast<unsigned>(drive_number),
                 static_cast<unsigned long long>(*chain.broken_at));
    return found;
}

namespace
{

// Set only after the warning is said, so a drive that did not draw it is tested again on a later
// call.
std::array<bool, 256> larger_sectors_warned{};

// Looks at a fixed offset from the start, not at the end of the sector, so it works on the first
// part of a 4096-byte sector too. The span must reach at least two bytes past SIGNATURE_OFFSET.
bool holds_boot_signature(std::span<const std::uint8_t> sector)
{
    return sector[SIGNATURE_OFFSET] == 0x55 && sector[SIGNATURE_OFFSET + 1] == 0xAA;
}

// Whether the table reads as one of 4096-byte sectors and not of 512-byte ones.
bool only_larger_sectors_fit(ConstSectorSpan mbr, const SectorRunReader &read)
{
    // With 512-byte units this is 8: sector 1 of a 4096-byte disk starts at unit 8, byte 4096.
    // Only the first unit of the larger sector is read, which holds both marks looked for.
    constexpr std::uint64_t PER_4K = 4096 / SAVED_SECTOR_SIZE;
    Sector at_512{};
    Sector at_4k{};
    auto gpt_header = [](std::span<const std::uint8_t> sector) {
        return std::memcmp(sector.data(), "EFI PART", 8) == 0;
    };
    // A failed read at the larger place rules the case out, while a failed read of sector 1 counts
    // as no header there.
    if (has_protective_entry(mbr) && read(PER_4K, at_4k) && gpt_header(at_4k) &&
        !(read(1, at_512) && gpt_header(at_512)))
        return true;
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i) {
        if (!is_extended_type(pt_byte(mbr, i, PT_System)))
            continue;
        std::uint64_t start = pt_long(mbr, i, PT_FirstSector);
        // An extended entry that starts at 256 is tried at unit 2048 (256 x 8) and at unit 256. A
        // start of 0 gives the same sector both ways and so never decides.
        if (read(start * PER_4K, at_4k) && holds_boot_signature(at_4k) &&
            !(read(start, at_512) && holds_boot_signature(at_512)))
            return true;
    }
    return false;
}

// Whether a table read in the declared sectors (larger than 512 bytes, the
// drive's `sectors` of them) only makes sense in 512-byte ones: a GPT header
// at byte 512 and none in logical sector 1, an EBR's 55 AA at E x 512 + 510
// and not at the start of logical sector E; or primary entries that fit the
// drive in 512-byte units while one ends past it in the declared ones, or
// one of whose first sectors holds 55 AA in 512-byte units alone; never
// where one holds it in the declared units alone.
bool only_512_byte_sectors_fit(ConstSectorSpan mbr, std::uint32_t size, std::uint64_t sectors,
                               const SectorRunReader &read)
{
    const std::uint64_t per = size / SAVED_SECTOR_SIZE;
    // Reads here come in whole declared sectors, so a 512-byte unit is cut out of a full one. At
    // 4096 bytes, unit 63 is in sector 7 (63 / 8) at byte 3584 (7 x 512). Each call of `unit`
    // overwrites the buffer.
    std::vector<std::uint8_t> whole(size);
    // Whether the 512-byte unit `number` of the drive could be read and passes the test.
    auto unit = [&](std::uint64_t number, bool (*test)(std::span<const std::uint8_t>)) {
        return read(number / per, whole) &&
               test(std::span<const std::uint8_t>(whole).subspan(number % per * SAVED_SECTOR_SIZE,
                                                                 SAVED_SECTOR_SIZE));
    };
    auto gpt_header = [](std::span<const std::uint8_t> sector) {
        return std::memcmp(sector.data(), "EFI PART", 8) == 0;
    };
    // Unit 1 is byte 512 and unit `per` is the start of logical sector 1, the two places a primary
    // header can be.
    if (has_protective_entry(mbr) && unit(1, gpt_header) && !unit(per, gpt_header))
        return true;
    // True for an empty table too, so it counts only together with past_declared, which takes an
    // entry to set.
    bool all_fit = true;
    bool past_declared = false;
    bool signed_in_512 = false;
    bool signed_in_declared = false;
    for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i) {
        std::uint64_t start = pt_long(mbr, i, PT_FirstSector);
        bool extended = is_extended_type(pt_byte(mbr, i, PT_System));
        // A start of 0 would test the MBR itself, whose 55 AA says nothing about the unit.
        bool at_512 = start != 0 && unit(start, holds_boot_signature);
        bool at_declared = start != 0 && unit(start * per, holds_boot_signature);
        // An EBR in one place alone decides at once, before the entry is asked whether it holds
        // space.
        if (extended && at_512 && !at_declared)
            return true;
        if (!entry_holds_space(mbr, i))
            continue;
        std::uint64_t end = start + pt_long(mbr, i, PT_TotalSector);
        // `end` is the first sector after the partition. With 1000 declared sectors of 4096 bytes
        // the drive has 8000 units: an entry from 2048 with 4096 sectors ends at 6144, which fits
        // the units but not the declared sectors.
        all_fit = all_fit && end <= sectors * per;
        past_declared = past_declared || end > sectors;
        if (!extended) {
            signed_in_512 = signed_in_512 || (at_512 && !at_declared);
            signed_in_declared = signed_in_declared || (at_declared && !at_512);
        }
    }
    // Either the sizes or a boot signature is enough, but a signature found only at a declared
    // place overrules both.
    return ((all_fit && past_declared) || signed_in_512) && !signed_in_declared;
}

// `checked` tells a drive not yet examined from one examined and found fitting; `found` outlives
// the warning as the answer of sector_size_in_doubt.
struct SmallerSectors {
    bool checked = false;
    bool found = false;
};
std::array<SmallerSectors, 256> smaller_sectors{};

// Once a run: an image declared with larger sectors than its table fits.
void warn_of_smaller_sectors(DriveNo drive, const DriveInfo &info, ConstSectorSpan mbr)
{
    SmallerSectors &seen = smaller_sectors[drive];
    // These returns leave `checked` false, so a later call may still examine the drive. The size
    // has to be known because the ends of the entries are compared with it.
    if (seen.checked || info.sector_size <= SAVED_SECTOR_SIZE || info.mapped_size == 0 ||
        !info.size_known || !mbr_signature_ok(mbr))
        return;
    // Set before the read: a drive that cannot be opened is not tried again and keeps `found`
    // false.
    seen.checked = true;
    read_through_one_open(drive, [&](const DriveView &view, const SectorRunReader &read) {
        seen.found = only_512_byte_sectors_fit(mbr, view.sector_size, info.sector_count, read);
    });
    if (!seen.found)
        return;
    const MappedDrive *mapped = mapped_drive(drive);
    // The advice follows where the size was declared: the option for a drive named on the command
    // line, the map's entry for the others.
    if (mapped != nullptr && mapped->named)
        warn(WarningId::sector_size_not_fitting,
             "%s looks like a disk with 512-byte sectors; --sector-size %u does not fit its "
             "table.\n",
             info.path.c_str(), static_cast<unsigned>(info.sector_size));
    else
        warn(WarningId::sector_size_not_fitting,
             "%s looks like a disk with 512-byte sectors; %02X/%u in the map does not fit its "
             "table.\n",
             info.path.c_str(), static_cast<unsigned>(drive),
             static_cast<unsigned>(info.sector_size));
}

} // namespace

void warn_of_sector_size(std::uint32_t drive_number, ConstSectorSpan mbr)
{
    DriveNo drive = drive_of(drive_number);
    const DriveInfo *info = drive_info(drive);
    if (info == nullptr || !info->opened || !info->image || !device_map_in_use())
        return;
    // This test acts only on sizes above SAVED_SECTOR_SIZE and the one below only on that size
    // itself, so one call gives at most one of the two warnings.
    warn_of_smaller_sectors(drive, *info, mbr);
    // Only a protective or an extended entry gives the second test a place to look, so other
    // tables cost no open.
    if (info->sector_size != SAVED_SECTOR_SIZE || larger_sectors_warned[drive] ||
        !mbr_signature_ok(mbr) || !(has_protective_entry(mbr) || has_extended_entry(mbr)))
        return;
    bool larger = false;
    read_through_one_open(drive, [&](const DriveView &, const SectorRunReader &read) {
        larger = only_larger_sectors_fit(mbr, read);
    });
    if (!larger)
        return;
    larger_sectors_warned[drive] = true;
    warn(WarningId::sector_size_undeclared,
         "%s looks like a disk with 4096-byte sectors; declare them with --sector-size 4096 or "
         "%02X/4096 in a map.\n",
         info->path.c_str(), static_cast<unsigned>(drive));
}

bool sector_size_in_doubt(std::uint32_t drive_number)
{
    // An image that seems to need 4096-byte sectors is warned of but does not count here.
    return smaller_sectors[drive_of(drive_number)].found;
}

NumberedPartition find_partition(ConstSectorSpan mbr, int number, std::uint32_t drive_number,
                                 DrivePartitions *partitions, std::vector<NumberedPartition> *all)
{
    // A negative number becomes a very large one and so takes the path that reads the logical
    // partitions too.
    auto n = static_cast<unsigned>(number);
    DrivePartitions read = read_drive_partitions(
        drive_number, mbr, n >= FIRST_LOGICAL_NUMBER || partitions != nullptr);
    // Numbered before `read` is moved out to the caller; in the same way the match is copied
    // before `numbered` is moved.
    std::vector<NumberedPartition> numbered = numbered_partitions(mbr, read);
    if (partitions != nullptr)
        *partitions = std::move(read);
    auto found = std::ranges::find(numbered, number, &NumberedPartition::number);
    // A miss gives a default NumberedPartition, which callers recognise by `exists`.
    NumberedPartition partition = found == numbered.end() ? NumberedPartition{} : *found;
    if (all != nullptr)
        *all = std::move(numbered);
    // Its number means an MBR entry on other disks.
    if (partition.exists && table_format(partition.kind).numbering == Numbering::array)
        std::fprintf(stderr, "* Partition %d comes from %s of drive %02X.\n", number,
                     structure_name(partition.kind), static_cast<unsigned>(drive_number));
    return partition;
}

std::string partition_ranges(const std::vector<NumberedPartition> &partitions)
{
    std::string text;
    // No step in the loop head: `first` jumps past each finished range. Numbers 1, 2 and 5 of one
    // table give "1-2, 5", and an empty list gives an empty text.
    for (std::size_t first = 0; first < partitions.size();) {
        std::size_t last = first;
        while (last + 1 < partitions.size() &&
               partitions[last + 1].number == partitions[last].number + 1 &&
               same_table(partitions[first], partitions[last + 1]))
            ++last;
        if (!text.empty())
            text += ", ";
        text += std::to_string(partitions[first].number);
        if (last > first) {
            text += '-';
            text += std::to_string(partitions[last].number);
        }
        first = last + 1;
    }
    return text;
}

void refuse_partition_number(const char *text)
{
    say("Invalid partition number(1..4): %s\n", text);
    // Must not return, as the declaration promises [[noreturn]].
    usage();
}

void refuse_partition_number(const char *text, const std::vector<NumberedPartition> &partitions,
                             std::uint32_t drive_number)
{
    say("Invalid partition number(1..4): %s\n", text);
    if (!partitions.empty())
        say("* Drive %02X has partitions %s.\n", static_cast<unsigned>(drive_number),
            partition_ranges(partitions).c_str());
    usage();
}

int read_numbered_partition(std::uint32_t drive_number, int number, const std::string &word,
                            Sector &mbr, NumberedPartition &found, DrivePartitions *partitions)
{
    if (!report_disk(drive_number, read_sector(mbr, 0, drive_of(drive_number)))) {
        std::fputs("Cannot read MBR!\n", stderr);
        return EXIT_DISK_FAILED;
    }
    // Said before the lookup, because a number that names nothing ends the run and a wrong sector
    // size may be why it is missing.
    warn_of_sector_size(drive_number, mbr);
    std::vector<NumberedPartition> all;
    found = find_partition(mbr, number, drive_number, partitions, &all);
    if (!found.exists)
        refuse_partition_number(word.c_str(), all, drive_number);
    return 0;
}

void warn_of_partitions_past_end(std::uint32_t drive_number, ConstSectorSpan mbr,
                                 const DrivePartitions &partitions)
{
    std::optional<std::uint64_t> sectors = drive_sector_count(drive_of(drive_number));
    if (!sectors || !mbr_signature_ok(mbr))
        return;
    for (const NumberedPartition &p : numbered_partitions(mbr, partitions)) {
        // An unused entry is no partition, whatever its size.
        if (p.sectors == 0 || is_unused_entry(p))
            continue;
        // Written as a subtraction because first + sectors could wrap around in 64 bits; the first
        // test keeps the subtraction from going below zero. On a drive of 1000 sectors, a
        // partition from 900 may have 100 sectors, and 101 draws the warning.
        if (p.first >= *sectors || p.sectors > *sectors - p.first)
            warn(WarningId::partition_past_end,
                 "Partition %d of drive %02X ends past the end of the drive (%llu sectors).\n",
                 p.number, static_cast<unsigned>(drive_number),
                 static_cast<unsigned long long>(*sectors));
    }
}
