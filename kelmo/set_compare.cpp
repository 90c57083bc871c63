// kelmo --compare: what differs between a set of boot records and the drive;
// and the comparison that --restore-all starts from.
#include "set_compare.h"
#include "set_json.h"
#include "write_input.h"

#include "cli/frame.h"
#include "cli/warnings.h"
#include "mbr/linux_view.h"
#include "mbr/logical.h"
#include "mbr/mbr.h"
#include "mbr/text.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace
{

// Sector 0 and the EBRs as the set holds them: the logical partition each
// EBR's first entry is, and its chain's extended partition, for the
// differences' words.
struct SavedChain {
    std::uint64_t ebr = 0;
    int number = 0;
    std::uint64_t extended_start = 0;
};

std::vector<SavedChain> saved_chains(const BootRecordSet &set)
{
    const std::uint32_t size = set.drive.sector_size;
    auto zero = std::ranges::find(set.records, RecordKind::mbr,
                                  [](const SavedRecord &s) { return s.record.kind; });
    if (zero == set.records.end() || zero->bytes.size() < SAVED_SECTOR_SIZE)
        return {};
    const ConstSectorSpan mbr(zero->bytes.data(), SAVED_SECTOR_SIZE);
    const LogicalSectorReader read = [&set, size](std::uint64_t first,
                                                  std::span<std::uint8_t> out) {
        const std::uint64_t count = out.size() / size;
        auto holder = std::ranges::find_if(set.records, [&](const SavedRecord &s) {
            return (s.record.kind == RecordKind::ebr || s.record.kind == RecordKind::mbr) &&
                   s.record.first <= first && first + count <= s.record.first + s.record.sectors;
        });
        if (holder == set.records.end())
            return false;
        std::copy_n(holder->bytes.begin() +
                        static_cast<std::ptrdiff_t>((first - holder->record.first) * size),
                    out.size(), out.begin());
        return true;
    };
    std::vector<SavedChain> out;
    if (!mbr_signature_ok(mbr))
        return out;
    const std::vector<LogicalChain> chains = walk_ebr_chains(mbr, ebr_reader(read, size));
    const std::vector<LogicalPartition> logical = logical_partitions(chains);
    for (const LogicalChain &chain : chains)
        for (std::uint64_t ebr : chain.ebrs) {
            SavedChain c{ebr, 0, pt_long(mbr, chain.mbr_entry, PT_FirstSector)};
            for (std::size_t i = 0; i < logical.size(); ++i)
                if (logical[i].ebr_sector == ebr && logical[i].ebr_entry == 0)
                    c.number = FIRST_LOGICAL_NUMBER + static_cast<int>(i);
            out.push_back(c);
        }
    return out;
}

CompareContext context_of(const BootRecordSet &set, const SetRecord &record,
                          const std::vector<SavedChain> &chains)
{
    CompareContext context{.sector_size = set.drive.sector_size,
                           .gpt_disk = set.drive.table == "gpt"};
    auto chain = std::ranges::find(chains, record.first, &SavedChain::ebr);
    if (record.kind == RecordKind::ebr && chain != chains.end()) {
        context.first_logical = chain->number;
        context.extended_start = chain->extended_start;
    }
    return context;
}

const std::vector<std::uint8_t> NO_BYTES;

} // namespace

const char *record_status_word(RecordStatus status)
{
    switch (status) {
    case RecordStatus::same:
        return "same";
    case RecordStatus::differs:
        return "differs";
    case RecordStatus::missing:
        return "missing";
    case RecordStatus::added:
        return "new";
    }
    return "";
}

int read_set_file(const Request &request, const char *damaged_tail, BootRecordSet &set)
{
    const char *name = request.file_name.c_str();
    WriteFile file;
    if (int status = read_write_file(request.file_name, SET_LARGEST + 1, std::nullopt, file);
        status != 0)
        return status;
    SetReading reading;
    if (file.bytes.size() > SET_LARGEST)
        reading.fault = SetFault::not_tar;
    else
        reading = read_set_archive(file.bytes);
    if (reading.fault != SetFault::none) {
        std::fprintf(stderr, "%s: not a set of boot records (%s)\n", name,
                     file.bytes.size() > SET_LARGEST ? "more than 256 MiB"
                                                     : set_fault_text(reading).c_str());
        return EXIT_FILE_FAILED;
    }
    if (reading.damaged) {
        std::fprintf(stderr, "%s: record %s is damaged (its CRC-32 differs)%s\n", name,
                     reading.set.records[*reading.damaged].record.name.c_str(), damaged_tail);
        return EXIT_FILE_FAILED;
    }
    set = std::move(reading.set);
    return 0;
}

int compare_with_drive(const Request &request, SetComparison &c)
{
    std::vector<SectorRun> places;
    std::ranges::transform(c.set.records, std::back_inserter(places), [](const SavedRecord &s) {
        return SectorRun{s.record.first, s.record.sectors};
    });
    if (int status = read_drive_records(request, places, c.disk); status != 0)
        return status;
    c.other_disk = !same_disk(c.set.drive, c.disk.identity);
    if (c.other_disk)
        warn(WarningId::set_from_another_disk,
             "%s was saved from another disk (%s); drive %02X is %s.\n",
             escaped_name(request.file_name).c_str(), identity_text(c.set.drive).c_str(),
             static_cast<unsigned>(request.drive), identity_text(c.disk.identity).c_str());
    const std::vector<SavedChain> chains = saved_chains(c.set);
    for (std::size_t i = 0; i < c.set.records.size(); ++i) {
        const SavedRecord &saved = c.set.records[i];
        RecordComparison r{.saved = &saved, .place = i};
        const std::vector<std::uint8_t> &now = c.disk.places[i];
        if (now.empty()) {
            r.status = RecordStatus::missing;
        } else {
            r.differences = compare_records(saved.record, saved.bytes, now,
                                            context_of(c.set, saved.record, chains));
            r.status = r.differences.empty() ? RecordStatus::same : RecordStatus::differs;
        }
        c.records.push_back(std::move(r));
    }
    for (const SavedRecord &today : c.disk.records) {
        const bool in_set = std::ranges::any_of(c.set.records, [&](const SavedRecord &s) {
            return s.record.kind == today.record.kind && s.record.first == today.record.first;
        });
        if (!in_set)
            c.records.push_back({.status = RecordStatus::added, .saved = &today});
    }
    c.differing = static_cast<int>(std::ranges::count_if(
        c.records, [](const RecordComparison &r) { return r.status != RecordStatus::same; }));
    return 0;
}

const std::vector<std::uint8_t> &bytes_now(const SetComparison &comparison,
                                           const RecordComparison &record)
{
    if (record.status == RecordStatus::added || record.place >= comparison.disk.places.size())
        return NO_BYTES;
    return comparison.disk.places[record.place];
}

void print_record_lines(std::FILE *stream, const RecordComparison &record,
                        const std::vector<RecordDifference> &differences)
{
    std::fprintf(stream, "%s  %s\n", record_status_word(record.status),
                 record.saved->record.name.c_str());
    for (const RecordDifference &d : differences)
        std::fprintf(stream, "\t%s\n", difference_text(d).c_str());
}

int compare_set(const Request &request)
{
    SetComparison c;
    if (int status = read_set_file(request, "", c.set); status != 0)
        return status;
    if (int status = compare_with_drive(request, c); status != 0)
        return status;
    if (request.json) {
        SetJson records = SetJson::array();
        std::ranges::transform(
            c.records, std::back_inserter(records),
            [](const RecordComparison &r) { return comparison_json(r, r.differences); });
        print_set_document(request, "compare",
                           {{"set",
                             {{"kelmo", c.set.kelmo},
                              {"saved", c.set.saved},
                              {"drive", identity_json(c.set.drive)}}},
                            {"drive", identity_json(c.disk.identity)},
                            {"other_disk", c.other_disk},
                            {"records", std::move(records)},
                            {"differ", c.differing},
                            {"count", c.records.size()}});
    } else {
        for (const RecordComparison &r : c.records)
            print_record_lines(stdout, r, r.differences);
        std::printf("%d of %d records differ.\n", c.differing, static_cast<int>(c.records.size()));
    }
    return c.differing != 0 ? EXIT_SETS_DIFFER : 0;
}
