// A drive's boot records read for a set, through one open under its lock.
#include "set_disk.h"
#include "partition_target.h"

#include "cli/disk_report.h"
#include "cli/frame.h"
#include "device/sector_io.h"
#include "mbr/gpt.h"
#include "mbr/linux_view.h"
#include "mbr/mbr.h"
#include "mbr/partition_types.h"
#include "mbr/table_kinds.h"
#include "mbr/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace
{

// What a set reads of each partition's start: NTFS's boot code whole, and
// every format a boot-sector write must never go over (XFS, LUKS, swap's
// header, RAID and LVM labels) or whose copy the set keeps; the formats
// past it (Btrfs at 64 KiB) are the record's own business, not its size's.
constexpr std::uint64_t SET_START_BYTES_READ = 8192;

// Reads count sectors from first into a kept buffer; nullptr, with the
// place noted, when they cannot be read.
const std::vector<std::uint8_t> *read_kept(const LogicalSectorReader &read, std::uint64_t first,
                                           std::uint64_t count, std::uint32_t size,
                                           DiskRecords &out)
{
    std::vector<std::uint8_t> &bytes = out.kept.emplace_back(count * size);
    if (read(first, bytes))
        return &bytes;
    if (!out.failed_at)
        out.failed_at = first;
    return nullptr;
}

GptHeaderCheck header_at(const LogicalSectorReader &read, std::uint64_t lba, std::uint64_t sectors,
                         std::uint32_t size)
{
    std::vector<std::uint8_t> sector(size);
    if (lba >= sectors || !read(lba, sector))
        return {GptFault::unreadable, {}};
    return check_gpt_header(sector, lba, sectors);
}

// The partitions of the numbering that hold sectors of their own: no
// unused entry, none at sector 0, none past the disk's start.
bool holds_sectors(const NumberedPartition &p, std::uint64_t sectors)
{
    return p.sectors != 0 && !is_unused_entry(p) && !names_sector_0(p) && p.first < sectors;
}

} // namespace

void describe_record(SavedRecord &saved, std::span<const std::uint8_t> start)
{
    const SetRecord &r = saved.record;
    const Place place = r.kind == RecordKind::mbr   ? Place::disk_start
                        : r.kind == RecordKind::ebr ? Place::ebr
                                                    : Place::anywhere;
    const std::size_t size = saved.bytes.size() / std::max<std::uint64_t>(r.sectors, 1);
    std::span<const std::uint8_t> bytes(saved.bytes);
    if (r.kind == RecordKind::boot_code && start.size() >= bytes.size())
        bytes = start;
    if (std::optional<std::uint64_t> header = gpt_header_sector(saved))
        bytes = bytes.subspan(static_cast<std::size_t>(*header) * size, size);
    // Sector 0 is the MBR its first 512 bytes are; any other record is read
    // as far as the recogniser looks.
    const bool whole = bytes.size() <= BOOT_RECORD_READ_SIZE;
    bytes = bytes.first(std::min(bytes.size(), place == Place::disk_start ? SAVED_SECTOR_SIZE
                                                                          : BOOT_RECORD_READ_SIZE));
    if (bytes.size() < SAVED_SECTOR_SIZE)
        return;
    const BootRecord record = read_boot_record(
        bytes, {.place = place, .ends_early = whole && bytes.size() < BOOT_RECORD_READ_SIZE});
    // A boot sector says its file system and its code; anything else what it holds.
    const bool boot_sector = (r.kind == RecordKind::boot_code || r.kind == RecordKind::boot_copy) &&
                             record.contents != Contents::zeros;
    saved.holds = boot_sector ? holds_text(record) : sector_holds_text(record);
    saved.contents = contents_id(record.contents);
    saved.boot_code = boot_code_id(record.code.id);
}

std::optional<std::uint64_t> gpt_header_sector(const SavedRecord &saved)
{
    const SetRecord &r = saved.record;
    if (r.kind != RecordKind::gpt_primary && r.kind != RecordKind::gpt_backup)
        return std::nullopt;
    const std::size_t size = saved.bytes.size() / std::max<std::uint64_t>(r.sectors, 1);
    for (std::uint64_t i : {std::uint64_t{0}, r.sectors - 1})
        if (size >= 8 && std::memcmp(saved.bytes.data() + i * size, "EFI PART", 8) == 0)
            return i;
    return std::nullopt;
}

bool read_disk_records(const LogicalSectorReader &read, std::uint64_t sectors,
                       std::uint32_t sector_size, const std::vector<SectorRun> &places,
                       DiskRecords &out)
{
    const std::uint32_t size = sector_size;
    out.sector_zero.assign(size, 0);
    if (sectors == 0 || !read(0, out.sector_zero)) {
        out.failed_at = 0;
        return false;
    }
    std::copy_n(out.sector_zero.begin(), SAVED_SECTOR_SIZE, out.mbr.begin());
    const ConstSectorSpan mbr(out.mbr);
    SetDisk &disk = out.disk;
    disk.sectors = sectors;
    disk.sector_size = size;
    disk.mbr = out.mbr;
    // The tables as the listing reads them.
    const bool signed_mbr = mbr_signature_ok(mbr);
    out.partitions.sector_size = size;
    if (signed_mbr && has_protective_entry(mbr)) {
        if (GptTable table = read_gpt(read, sectors, sector_size); table.copy)
            out.partitions.gpt = std::move(table);
    } else if (signed_mbr) {
        MbrPartitions numbered = read_mbr_partitions(mbr, size, read);
        out.partitions.chains = std::move(numbered.chains);
        out.partitions.labels = std::move(numbered.labels);
    }
    if (signed_mbr)
        out.numbered = numbered_partitions(mbr, out.partitions);
    for (const LogicalChain &chain : out.partitions.chains)
        disk.ebrs.insert(disk.ebrs.end(), chain.ebrs.begin(), chain.ebrs.end());
    disk.primary = header_at(read, GPT_PRIMARY_LBA, sectors, size);
    const std::uint64_t backup = set_backup_header_lba(disk.primary, sectors);
    disk.backup = header_at(read, backup, sectors, size);
    // Each partition's first sectors, as far as the recogniser looks.
    for (const NumberedPartition &p : out.numbered) {
        if (!holds_sectors(p, sectors))
            continue;
        const std::uint64_t count =
            std::min({std::max<std::uint64_t>(SET_START_BYTES_READ / size, 1), p.sectors,
                      sectors - p.first});
        const std::vector<std::uint8_t> *start = read_kept(read, p.first, count, size, out);
        if (!start)
            return false;
        SetPartition part;
        part.number = p.number;
        part.first = p.first;
        part.sectors = p.sectors;
        part.start = *start;
        if (table_format(p.kind).form == EntryForm::gpt_entry)
            part.gpt_type = p.gpt_entry.type_guid;
        else
            part.system = p.system;
        part.record =
            read_boot_record(part.start, {.ends_early = start->size() < SET_START_BYTES_READ});
        disk.partitions.push_back(std::move(part));
    }
    if (const std::optional<SectorRun> gap = set_gap(disk)) {
        const std::vector<std::uint8_t> *bytes =
            read_kept(read, gap->first, gap->sectors, size, out);
        if (!bytes)
            return false;
        disk.gap = *bytes;
    }
    // A record inside a partition's first sectors is taken from those as read.
    const auto read_record = [&](std::uint64_t first, std::span<std::uint8_t> bytes) {
        auto holder = std::ranges::find_if(disk.partitions, [&](const SetPartition &p) {
            return first >= p.first && (first - p.first) * size + bytes.size() <= p.start.size();
        });
        if (holder == disk.partitions.end())
            return read(first, bytes);
        std::copy_n(holder->start.begin() +
                        static_cast<std::ptrdiff_t>((first - holder->first) * size),
                    bytes.size(), bytes.begin());
        return true;
    };
    for (const SetRecord &r : plan_boot_record_set(disk)) {
        SavedRecord saved{.record = r};
        saved.bytes.resize(r.sectors * size);
        if (!read_record(r.first, saved.bytes)) {
            out.failed_at = r.first;
            return false;
        }
        auto part = std::ranges::find(disk.partitions, r.partition, &SetPartition::number);
        describe_record(saved, r.kind == RecordKind::boot_code && part != disk.partitions.end()
                                   ? part->start
                                   : std::span<const std::uint8_t>{});
        out.records.push_back(std::move(saved));
    }
    for (const SectorRun &run : places) {
        std::vector<std::uint8_t> &bytes = out.places.emplace_back();
        if (run.first >= sectors || run.sectors > sectors - run.first)
            continue;
        bytes.resize(run.sectors * size);
        if (!read(run.first, bytes)) {
            out.failed_at = run.first;
            return false;
        }
    }
    SetIdentity &id = out.identity;
    id.bytes = sectors * size;
    id.sector_size = size;
    id.sectors = sectors;
    id.disk_signature = disk_signature(mbr);
    if (out.partitions.gpt)
        id.disk_guid = out.partitions.gpt->header.disk_guid;
    id.table = !signed_mbr ? "none"
                           : table_format(out.partitions.gpt ? TableKind::gpt : TableKind::mbr).id;
    return true;
}

int read_drive_records(const Request &request, const std::vector<SectorRun> &places,
                       DiskRecords &out)
{
    const DriveNo drive = drive_of(request.drive);
    bool sized = true;
    bool read_all = false;
    DiskResult result =
        read_under_lock(drive, [&](const DriveView &view, const SectorRunReader &read) {
            if (!view.sectors) {
                sized = false;
                return;
            }
            read_all = read_disk_records(read, *view.sectors, view.sector_size, places, out);
        });
    if (!report_disk(request.drive, result)) {
        std::fputs("Cannot read boot records\n", stderr);
        return EXIT_DISK_FAILED;
    }
    if (!sized) {
        std::fprintf(stderr,
                     "Drive %02X does not tell its size, which a set of boot records needs.\n",
                     static_cast<unsigned>(request.drive));
        return EXIT_DISK_FAILED;
    }
    if (!read_all) {
        // The reason is the single read's.
        Sector probe{};
        report_disk(request.drive, read_sector_at(probe, out.failed_at.value_or(0), drive));
        std::fputs("Cannot read boot records\n", stderr);
        return EXIT_DISK_FAILED;
    }
    const DriveInfo *info = drive_info(drive);
    out.identity.number = request.drive;
    out.identity.path = escaped_name(info->path);
    warn_of_sector_size(request.drive, out.mbr);
    return 0;
}
