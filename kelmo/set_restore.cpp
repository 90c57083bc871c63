// kelmo --restore-all: the records of a set that differ from the drive
// written back, after the question, through the one write sequence.
#include "set_restore.h"
#include "set_json.h"

#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/warnings.h"
#include "mbr/mbr.h"
#include "mbr/partition_types.h"
#include "mbr/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace
{

// Separates the records that describe the disk's layout from those that hold code. lies_over
// checks the two groups differently, and restore_all uses it to tell whether a write touches a
// table.
bool is_table_kind(RecordKind kind)
{
    switch (kind) {
    case RecordKind::mbr:
    case RecordKind::ebr:
    case RecordKind::gpt_primary:
    case RecordKind::gpt_backup:
        return true;
    case RecordKind::gap:
    case RecordKind::bios_boot:
    case RecordKind::boot_code:
    case RecordKind::boot_copy:
        return false;
    }
    return false;
}

// The place of the write order: the backup GPT, the primary, the gap and a
// BIOS boot partition, the EBRs, sector 0, the partitions' boot sectors.
int write_order(RecordKind kind)
{
    switch (kind) {
    case RecordKind::gpt_backup:
        return 0;
    case RecordKind::gpt_primary:
        return 1;
    case RecordKind::gap:
        return 2;
    case RecordKind::bios_boot:
        return 3;
    case RecordKind::ebr:
        return 4;
    case RecordKind::mbr:
        return 5;
    case RecordKind::boot_code:
    case RecordKind::boot_copy:
        // Boot code and copies share one rank, so the stable sort in plan_restore leaves them in
        // the order the set lists them.
        return 6;
    }
    return 7;
}

// What a set of another disk never writes, in the words of "(%s is never written)".
const char *of_another_disk(RecordKind kind)
{
    switch (kind) {
    case RecordKind::gpt_primary:
    case RecordKind::gpt_backup:
        return "a GUID partition table of another disk";
    case RecordKind::ebr:
        return "an EBR of another disk";
    case RecordKind::gap:
        return "the gap of another disk";
    case RecordKind::bios_boot:
        return "a BIOS boot partition of another disk";
    case RecordKind::mbr:
    case RecordKind::boot_code:
    case RecordKind::boot_copy:
        // Sector 0 and the partitions' boot sectors give nullptr: with --other-disk they may still
        // be written, if the later checks of plan_restore let them through.
        break;
    }
    return nullptr;
}

// Whether --only names the record, and so its refusals are refusals.
bool named(const SetChoice &only, const SetRecord &r)
{
    // Without --only no record counts as named, so one that can't be written is skipped with its
    // reason and the rest of the restore goes on.
    if (!only.given)
        return false;
    switch (r.kind) {
    case RecordKind::mbr:
        return only.mbr || only.boot_code || only.table;
    case RecordKind::ebr:
        return only.ebr || only.table;
    case RecordKind::gpt_primary:
    case RecordKind::gpt_backup:
        return only.gpt || only.table;
    case RecordKind::gap:
        return only.gap;
    case RecordKind::bios_boot:
        // A BIOS boot partition is reached two ways: along with the gap, or by its partition
        // number.
        return only.gap || std::ranges::find(only.partitions, r.partition) != only.partitions.end();
    case RecordKind::boot_code:
    case RecordKind::boot_copy:
        return std::ranges::find(only.partitions, r.partition) != only.partitions.end();
    }
    return false;
}

// Expects a request that chose sector 0 at all: with --only given, named() has found mbr,
// boot_code or table set. That is why the last line can take a missing boot_code to mean the
// table.
SectorZeroPart sector_zero_part(const SetChoice &only)
{
    if (!only.given || only.mbr)
        return SectorZeroPart::whole;
    if (only.boot_code && only.table)
        return SectorZeroPart::code_and_table;
    return only.boot_code ? SectorZeroPart::boot_code : SectorZeroPart::table;
}

// The differences of sector 0 that the part puts back.
std::vector<RecordDifference> part_differences(const std::vector<RecordDifference> &all,
                                               SectorZeroPart part)
{
    if (part == SectorZeroPart::whole)
        return all;
    // A part of sector 0 puts back boot code, entries and marks at most. A changed disk signature,
    // for example, is dropped here for each part but the whole, in line with restore_ranges, which
    // keeps the drive's signature in those writes.
    std::vector<RecordDifference> out;
    std::ranges::copy_if(all, std::back_inserter(out), [part](const RecordDifference &d) {
        const bool code = d.kind == DifferenceKind::boot_code;
        const bool table = d.kind == DifferenceKind::entry || d.kind == DifferenceKind::mark;
        return (code && part != SectorZeroPart::table) ||
               (table && part != SectorZeroPart::boot_code);
    });
    return out;
}

bool overlaps(std::uint64_t first, std::uint64_t sectors, std::uint64_t other_first,
              std::uint64_t other_sectors)
{
    // Both ranges are half-open, so neighbours don't overlap: sectors 0 to 62 (first 0, 63
    // sectors) and a partition at 63 fail the second test, 63 < 63.
    return first < other_first + other_sectors && other_first < first + sectors;
}

// Where the set's partition of a boot copy started: its boot code's (or
// BIOS boot partition's) first sector.
std::optional<std::uint64_t> saved_start(const BootRecordSet &set, int partition)
{
    // A copy's own first sector does not tell where its partition began, so the start is taken
    // from the record with the same partition number that sits at the partition's start. Without
    // such a record the result is empty, equals no start in own_record, and the copy counts as
    // foreign.
    auto found = std::ranges::find_if(set.records, [partition](const SavedRecord &s) {
        return s.record.partition == partition &&
               (s.record.kind == RecordKind::boot_code || s.record.kind == RecordKind::bios_boot);
    });
    return found == set.records.end() ? std::nullopt : std::optional(found->record.first);
}

// Whether the record is partition p's own boot code, copy or BIOS boot
// partition: inside it, and of the set's partition that started where it does.
bool own_record(const BootRecordSet &set, const SetRecord &r, const NumberedPartition &p)
{
    // The whole record must fit, not just its first sector: in a partition of 100 sectors at 2048,
    // 8 sectors at 2140 end exactly at 2148 and fit, while 8 at 2141 do not.
    const bool inside = r.first >= p.first && r.first + r.sectors <= p.first + p.sectors;
    switch (r.kind) {
    case RecordKind::boot_code:
    case RecordKind::bios_boot:
        return inside && r.first == p.first;
    case RecordKind::boot_copy:
        // Partition numbers may have changed since the save, so the start decides. A copy at 2054
        // of a partition saved at 2048 belongs to a partition that starts at 2048 now, but not to
        // one that starts at 1024 and merely covers sector 2054.
        return inside && saved_start(set, r.partition) == p.first;
    case RecordKind::mbr:
    case RecordKind::ebr:
    case RecordKind::gpt_primary:
    case RecordKind::gpt_backup:
    case RecordKind::gap:
        break;
    }
    return false;
}

// What of the drive as it is now the record lies over, other than its own
// place: a partition (its own boot code or copy aside) or a structure of the
// tables; empty when nothing. `holding` is the partition it lies in.
std::string lies_over(const SetComparison &c, const SetRecord &r, int &holding)
{
    const DiskRecords &disk = c.disk;
    for (const NumberedPartition &p : disk.numbered) {
        // An extended partition is only a container: the EBRs and logical partitions lie inside it
        // by design, so overlapping it says nothing. The logical partitions in it are still
        // checked as entries of their own.
        const bool container =
            table_format(p.kind).form == EntryForm::mbr_entry && is_extended_type(p.system);
        if (p.sectors == 0 || is_unused_entry(p) || names_sector_0(p) || container ||
            !overlaps(r.first, r.sectors, p.first, p.sectors))
            continue;
        if (!own_record(c.set, r, p))
            return "partition " + std::to_string(p.number);
        // The loop goes on after an own partition is found, since another entry may cover the same
        // sectors and must still stop the write. holding keeps the caller's value when no
        // partition matches.
        holding = p.number;
    }
    // A table record is tested against partitions alone. Its place is normally taken by the very
    // structure it replaces, so the test below would stop every ordinary restore of a table.
    if (is_table_kind(r.kind))
        return {};
    // Code records must also stay clear of the tables the drive has now: a saved gap, for
    // instance, may reach over sectors where a GPT lies today.
    auto structure = std::ranges::find_if(disk.records, [&r](const SavedRecord &t) {
        return is_table_kind(t.record.kind) &&
               overlaps(r.first, r.sectors, t.record.first, t.record.sectors);
    });
    return structure == disk.records.end() ? std::string() : structure->record.name;
}

// A boot sector that kelmo never writes over, or never writes (as -p N -w
// refuses them): what the set's bytes hold, or the partition that starts
// there now (read as far as the recogniser looks), or the bytes at a copy's
// place; nullptr where it may be written.
const char *never_written_boot_sector(const SetComparison &c, const RecordComparison &rc)
{
    const SetRecord &r = rc.saved->record;
    // Other kinds are not partition boot sectors and pass here without their bytes being looked
    // at.
    if (r.kind != RecordKind::boot_code && r.kind != RecordKind::boot_copy)
        return nullptr;
    const std::uint32_t size = c.disk.identity.sector_size;
    std::vector<BootRecord> records;
    // Both sides matter: the saved bytes must not put such a contents on the drive, and the
    // present bytes must not be lost. Bytes shorter than SAVED_SECTOR_SIZE are left out, and
    // longer ones are cut to the length the recogniser reads.
    for (const std::vector<std::uint8_t> *bytes : {&rc.saved->bytes, &bytes_now(c, rc)})
        if (bytes->size() >= SAVED_SECTOR_SIZE)
            records.push_back(read_boot_record(std::span<const std::uint8_t>(*bytes).first(
                std::min(bytes->size(), BOOT_RECORD_READ_SIZE))));
    // The record's present bytes may be fewer than the recogniser needs, so a partition that
    // starts at this sector adds what was read of it when the drive was listed.
    for (const SetPartition &p : c.disk.disk.partitions)
        if (p.first == r.first)
            records.push_back(p.record);
    auto never = std::ranges::find_if(
        records, [size](const BootRecord &record) { return never_overwritten(record, size); });
    return never == records.end() ? nullptr : contents_name(never->contents);
}

} // namespace

RestorePlan plan_restore(const Request &request, const SetComparison &c)
{
    RestorePlan plan;
    const auto drive = static_cast<unsigned>(request.drive);
    const SetChoice &only = request.only;
    // Returns a copy of the plan with the refusal set. Items and skips gathered before it stay in
    // that copy, so a caller has to look at status before using them.
    auto refuse = [&plan](std::string line) {
        plan.refusal = std::move(line);
        plan.status = EXIT_DISK_FAILED;
        return plan;
    };
    if (c.other_disk && !request.other_disk)
        return refuse(formatted("Boot records of another disk are not written to drive %02X "
                                "without --other-disk.\n",
                                drive));
    // Places and lengths in a set are counted in sectors, so they hold only for an equal sector
    // size: sector 1 is byte 512 on one drive and byte 4096 on another.
    if (c.set.drive.sector_size != c.disk.identity.sector_size)
        return refuse(formatted("Drive %02X has %u-byte sectors, and %s was saved from one of "
                                "%u-byte sectors; nothing was written.\n",
                                drive, c.disk.identity.sector_size,
                                escaped_name(request.file_name).c_str(), c.set.drive.sector_size));
    for (const RecordComparison &rc : c.records) {
        // These take no part in the plan: they are neither written nor listed as skipped.
        if (rc.status == RecordStatus::same || rc.status == RecordStatus::added)
            continue;
        const SetRecord &r = rc.saved->record;
        const bool is_named = named(only, r);
        const bool chosen = !only.given || is_named;
        if (!chosen)
            continue;
        // The first reason that fits is the one told. The past-the-end test leads, so the drive's
        // present bytes are not consulted for a record that has no place there.
        std::string why;
        if (rc.status == RecordStatus::missing)
            why = formatted("past the end of drive %02X", drive);
        else if (const char *other = c.other_disk ? of_another_disk(r.kind) : nullptr)
            why = std::string(other) + " is never written";
        else if (const char *what = never_written_boot_sector(c, rc))
            why = std::string(what) + " is never written";
        // A record the user asked for by name can't be passed over quietly, so the whole restore
        // is refused, including the items already planned.
        if (!why.empty() && is_named)
            return refuse(formatted("Drive %02X: %s is not written (%s); nothing was written.\n",
                                    drive, r.name.c_str(), why.c_str()));
        if (!why.empty()) {
            plan.skipped.push_back({rc.saved, why});
            continue;
        }
        // The item points into c.records and the set behind it, so the comparison must outlive the
        // plan and its records must not move.
        RestoreItem item{.record = &rc, .differences = rc.differences};
        if (r.kind == RecordKind::mbr) {
            item.part = sector_zero_part(only);
            item.differences = part_differences(rc.differences, item.part);
            // Sector 0 may differ only outside the chosen part, as when just the signature changed
            // and --only asks for the table. There is then nothing to put back, and the record is
            // left out without a word.
            if (item.differences.empty())
                continue;
        }
        // Unlike the reasons above, an overlap refuses the plan even for a record --only does not
        // name. The call also sets item.partition when the record lies in its own partition.
        if (std::string over = lies_over(c, r, item.partition); !over.empty())
            return refuse(formatted("Drive %02X: %s lies over %s as the drive is now; nothing was "
                                    "written.\n",
                                    drive, r.name.c_str(), over.c_str()));
        plan.items.push_back(std::move(item));
    }
    // Turns the set's order into the write order. Records saved as sector 0, primary GPT, backup
    // GPT and boot code come out as backup, primary, sector 0, boot code; EBRs at 5000 and 9000
    // come out with 9000 first.
    std::ranges::stable_sort(plan.items, [](const RestoreItem &a, const RestoreItem &b) {
        const SetRecord &x = a.record->saved->record;
        const SetRecord &y = b.record->saved->record;
        if (write_order(x.kind) != write_order(y.kind))
            return write_order(x.kind) < write_order(y.kind);
        // The last EBR of a chain first: each is linked only once what it links to is there.
        return x.kind == RecordKind::ebr && x.first > y.first;
    });
    return plan;
}

// Only builds the ranges and writes nothing. The plan must have been made from this same
// comparison, and its order is carried over to the ranges.
std::vector<WriteRange> restore_ranges(const Request &request, const SetComparison &c,
                                       const RestorePlan &plan)
{
    const std::uint32_t size = c.disk.identity.sector_size;
    const auto drive = static_cast<unsigned>(request.drive);
    std::vector<WriteRange> ranges;
    for (const RestoreItem &item : plan.items) {
        const SavedRecord &saved = *item.record->saved;
        const SetRecord &r = saved.record;
        const std::vector<std::uint8_t> &now = bytes_now(c, *item.record);
        const std::string changed =
            formatted("%s changed on drive %02X while waiting for the answer; it and the records "
                      "after it are not written.\n",
                      r.name.c_str(), drive);
        const std::string failure = formatted("Cannot write %s\n", r.name.c_str());
        // from and count are sectors within the record, while first is a sector of the drive. With
        // 512-byte sectors and a record at 2048, range(1, 2) starts at 2049 and takes bytes 512 up
        // to 1536. Saved and present bytes must both reach that far.
        auto range = [&](std::uint64_t from, std::uint64_t count) {
            const auto at = static_cast<std::ptrdiff_t>(from * size);
            const auto end = static_cast<std::ptrdiff_t>((from + count) * size);
            return WriteRange{.first = r.first + from,
                              .bytes = {saved.bytes.begin() + at, saved.bytes.begin() + end},
                              .before =
                                  std::vector<std::uint8_t>(now.begin() + at, now.begin() + end),
                              .partition = item.partition,
                              .changed = changed,
                              .failure = failure,
                              .whole = true};
        };
        if (r.kind == RecordKind::mbr && item.part != SectorZeroPart::whole) {
            // Bytes of sector 0 alone; the rest of its logical sector stays.
            WriteRange zero = range(0, 1);
            zero.whole = false;
            // The new bytes are cut to the saved sector's size, but before still holds the full
            // logical sector, which is longer on a drive with larger sectors.
            zero.bytes.resize(SAVED_SECTOR_SIZE);
            if (item.part == SectorZeroPart::boot_code) {
                zero.count = BOOTCODE_SIZE;
                zero.keep_disk_signature = true;
            } else {
                // The bytes from keep_from up to keep_to stay as the drive has them. For the table
                // alone that is all before the table, boot code included; for code and table
                // together it is only the stretch from the disk signature to the table.
                zero.keep_from = item.part == SectorZeroPart::table ? 0 : DISK_SIGNATURE_OFFSET;
                zero.keep_to = PARTITION_TABLE_OFFSET;
            }
            zero.done = formatted("* Written: %s.\n", r.name.c_str());
            ranges.push_back(std::move(zero));
            continue;
        }
        // With 33 sectors and the header at 0, this gives sectors 1 to 32 and then 0; with the
        // header at 32, it gives 0 to 31 and then 32. A record of one sector has no array to split
        // off and is written whole.
        if (std::optional<std::uint64_t> header = gpt_header_sector(saved);
            header && r.sectors > 1) {
            // The array first: a header is never written before the entries it sums.
            ranges.push_back(*header == 0 ? range(1, r.sectors - 1) : range(0, r.sectors - 1));
            ranges.push_back(range(*header, 1));
        } else {
            ranges.push_back(range(0, r.sectors));
        }
        // Only the last range of a record carries the line, so a GPT half split in two is not
        // reported as written after its array alone.
        ranges.back().done = formatted("* Written: %s.\n", r.name.c_str());
    }
    return ranges;
}

// Each step returns its own status at the first failure, and the drive is written by nothing
// before run_write. The plan and the document point into c, which therefore lives here until the
// end.
int restore_all(const Request &request)
{
    SetComparison c;
    if (int status = read_set_file(request, "; nothing was written", c.set); status != 0)
        return status;
    // A partition number the set knows nothing of is an error of the request, caught before the
    // drive is compared; otherwise it would look like a restore with nothing to do.
    for (int n : request.only.partitions)
        if (std::ranges::none_of(c.set.records,
                                 [n](const SavedRecord &s) { return s.record.partition == n; })) {
            std::fprintf(stderr, "kelmo: %s holds no boot records of partition %d\n",
                         request.file_name.c_str(), n);
            return EXIT_FILE_FAILED;
        }
    if (int status = compare_with_drive(request, c); status != 0)
        return status;
    const RestorePlan plan = plan_restore(request, c);
    if (plan.status != 0) {
        std::fputs(plan.refusal.c_str(), stderr);
        return plan.status;
    }
    const auto drive = static_cast<unsigned>(request.drive);
    // Captures by reference and is handed on in the WritePlan, so it may be called only while this
    // function runs. "written" for the whole stays false when the plan has no items, whatever the
    // argument.
    auto document = [&](bool written) {
        SetJson records = SetJson::array();
        for (const RestoreItem &item : plan.items) {
            SetJson j = comparison_json(*item.record, item.differences);
            j["written"] = written;
            records.push_back(std::move(j));
        }
        SetJson skipped = SetJson::array();
        for (const RestoreSkip &skip : plan.skipped) {
            SetJson j = place_json(skip.saved->record);
            j["why"] = skip.why;
            skipped.push_back(std::move(j));
        }
        print_set_document(request, "restore-all",
                           {{"drive", identity_json(c.disk.identity)},
                            {"other_disk", c.other_disk},
                            {"dry_run", request.dry_run},
                            {"written", written && !plan.items.empty()},
                            {"records", std::move(records)},
                            {"skipped", std::move(skipped)}});
    };
    if (!plan.items.empty()) {
        std::fprintf(stderr,
                     "Writing boot records can make drive %02X unbootable or its partitions "
                     "unreadable.\n",
                     drive);
        print_drive_identity(request.drive);
        for (const RestoreItem &item : plan.items)
            print_record_lines(stderr, *item.record, item.differences);
    }
    for (const RestoreSkip &skip : plan.skipped)
        std::fprintf(stderr, "* Skipped: %s (%s).\n", skip.saved->record.name.c_str(),
                     skip.why.c_str());
    // With nothing to write there is no question and the status is 0, even if records were
    // skipped.
    if (plan.items.empty()) {
        if (request.json)
            document(false);
        else
            std::printf("No record of %s is to be written to drive %02X.\n",
                        request.file_name.c_str(), drive);
        return 0;
    }
    // Counts records, not ranges: a GPT half written in two ranges is one record in the result
    // line.
    const int count = static_cast<int>(plan.items.size());
    WritePlan write{.declined = "Boot records not written",
                    .result_line =
                        [&request, drive, count](const ActionReport &) {
                            return formatted("Boot records from %s wrote to drive %02X "
                                             "successfully (%d records).\n",
                                             request.file_name.c_str(), drive, count);
                        },
                    .report = {.action = "restore-all", .dry_run = request.dry_run},
                    .announces_table = std::ranges::any_of(
                        plan.items,
                        [](const RestoreItem &item) {
                            // Putting back only the boot code of sector 0 leaves the table as it
                            // is. Items of other kinds keep the part at whole, so for them the
                            // kind alone decides.
                            return is_table_kind(item.record->saved->record.kind) &&
                                   item.part != SectorZeroPart::boot_code;
                        }),
                    .document = document};
    write.ranges = restore_ranges(request, c, plan);
    return run_write(request, write);
}
