// kelmo -p N --from-copy and --to-copy: a partition's boot sectors put back
// from the copy its file system keeps (FAT32's sectors 6-8, NTFS's last
// sector, exFAT's backup boot region), or written over that copy, through
// the one write sequence.
#include "actions.h"
#include "partition_target.h"
#include "report.h"
#include "write_sequence.h"

#include "cli/boot_records.h"
#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/warnings.h"
#include "device/sector_io.h"
#include "mbr/boot_copy.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace
{

// Bytes of a partition in the whole logical sectors that hold them.
struct HeldBytes {
    std::uint64_t first = 0; // the absolute logical sector of whole's start
    std::size_t lead = 0;    // where the bytes begin in whole
    // Zero marks a place without readable bytes: bytes_of then gives an empty span even if whole
    // has a size.
    std::size_t count = 0;
    // Kept in whole sectors because the drive is written that way; the bytes around the wanted
    // ones go back unchanged.
    std::vector<std::uint8_t> whole;
};

// The span points into held.whole, so it must not be used after that vector is assigned again. A
// HeldBytes that was never filled gives an empty span.
std::span<const std::uint8_t> bytes_of(const HeldBytes &held)
{
    return std::span<const std::uint8_t>(held.whole).subspan(held.lead, held.count);
}

// Reads bytes [offset, offset + count) of the partition: from the start the
// run read, where they lie in it, else from the drive. False when a read
// failed, its sector in `failed`.
bool read_held(const Request &request, const PartitionTarget &target, std::uint64_t offset,
               std::uint64_t count, HeldBytes &held, std::uint64_t &failed)
{
    const std::uint32_t size = drive_info(drive_of(request.drive))->sector_size;
    // Rounds the byte range out to logical sectors. For 1536 bytes at offset 3072, sectors of 512
    // give first + 6, a lead of 0 and 3 sectors. Sectors of 4096 give first + 0, a lead of 3072
    // and (3072 + 1536 + 4095) / 4096 = 2 sectors.
    held.first = target.part.first + offset / size;
    held.lead = static_cast<std::size_t>(offset % size);
    held.count = static_cast<std::size_t>(count);
    const std::uint64_t sectors = (held.lead + count + size - 1) / size;
    held.whole.assign(static_cast<std::size_t>(sectors * size), 0);
    const std::vector<std::uint8_t> &start = target.start.bytes;
    // Where whole begins, counted from the partition's start. It is a multiple of the sector size,
    // as the lead has been taken off.
    const std::uint64_t from = offset - held.lead;
    // The rounded range must lie entirely in the bytes already read; one that just overlaps them
    // is read from the drive as a whole.
    if (from + held.whole.size() <= start.size()) {
        std::copy_n(start.begin() + static_cast<std::ptrdiff_t>(from), held.whole.size(),
                    held.whole.begin());
        return true;
    }
    // Stays false if the reader callback is not run at all.
    bool read = false;
    read_through_one_open(drive_of(request.drive),
                          [&](const DriveView &, const SectorRunReader &reader) {
                              read = reader(held.first, held.whole);
                          });
    // Set to the start of the range whatever the outcome; callers look at it after a false result.
    failed = held.first;
    return read;
}

// read_held answers just true or false, so the sector is read once more here to obtain the disk's
// status for the message. The bytes of this read are dropped.
int report_unreadable(const Request &request, std::uint64_t sector)
{
    Sector probe{};
    report_disk(request.drive, read_sector_at(probe, sector, drive_of(request.drive)));
    std::fputs("Cannot read sector!\n", stderr);
    return EXIT_DISK_FAILED;
}

BootRecord record_of_bytes(std::span<const std::uint8_t> bytes)
{
    // first() must not be asked for more than the span holds, and the span can be short or empty
    // when no copy was found.
    return read_boot_record(bytes.first(std::min(bytes.size(), BOOT_RECORD_READ_SIZE)));
}

// The file system's name as the recogniser words it.
const char *kind_name(CopyKind kind)
{
    switch (kind) {
    case CopyKind::fat32:
        return contents_name(Contents::fat32);
    case CopyKind::ntfs:
        return contents_name(Contents::ntfs);
    case CopyKind::exfat:
        return contents_name(Contents::exfat);
    }
    return "";
}

// Why the copy is not written, after "Partition N of drive NN: ".
std::string refusal_reason(bool from, const CopyCheck &check, const BootRecord &boot)
{
    // Counted in the file system's own sectors, which can differ in size from the drive's logical
    // sectors.
    const unsigned long long at = check.place.fs_sector;
    switch (check.fault) {
    // An empty reason means there is nothing to refuse. copy_boot_sectors deals with "same" before
    // it asks, so an empty text there stands for "none".
    case CopyFault::none:
    case CopyFault::same:
        break;
    case CopyFault::other_kind:
        return formatted("it holds %s, which keeps no backup copy of its boot sector",
                         contents_name(boot.contents));
    case CopyFault::no_copy:
        return "no backup copy of a FAT32, NTFS or exFAT boot sector was found";
    case CopyFault::ambiguous:
        return "backup copies of more than one file system were found";
    case CopyFault::copy_invalid:
        return formatted("its backup copy at sector %llu is not a valid %s boot sector", at,
                         contents_name(boot.contents));
    case CopyFault::copy_misfit:
        return formatted("the BPB of its backup copy at sector %llu does not fit the partition",
                         at);
    case CopyFault::checksum:
        // The checksum in question is that of the source: the backup region for --from-copy, the
        // boot region for --to-copy.
        return from ? formatted("the checksum of its backup boot region at sector %llu differs", at)
                    : std::string("the checksum of its boot region differs");
    case CopyFault::boot_invalid:
        return boot.contents == Contents::fat32 || boot.contents == Contents::ntfs ||
                       boot.contents == Contents::exfat
                   ? formatted("its boot sector is not a valid %s boot sector",
                               contents_name(boot.contents))
                   : std::string("its boot sector is not a valid FAT32, NTFS or exFAT boot sector");
    case CopyFault::boot_misfit:
        return "the BPB of its boot sector does not fit the partition";
    case CopyFault::outside_reserved:
        return formatted("its backup copy at sector %llu lies outside the reserved sectors", at);
    }
    return "";
}

// The copy's check, the copy's place and bytes as read, or the status of a
// read that failed (reported).
struct CopyFound {
    CopyCheck check;
    HeldBytes copy;
};

// Fills found with the verdict and the bytes of the copy. A result of 0 says that the check was
// made, not that the copy is usable; that stands in found.check.fault.
int find_copy(const Request &request, const PartitionTarget &target,
              const PartitionPlace &partition, CopyFound &found)
{
    const BootRecord &boot = target.start.record;
    const std::span<const std::uint8_t> boot_bytes(target.start.bytes);
    std::uint64_t failed = 0;
    if (request.action == Action::to_copy) {
        // The place comes from the boot sector, the source in this direction. Without a place
        // nothing is read, and check_to_copy gets an empty span and gives the verdict.
        const std::optional<CopyPlace> place = to_copy_place(boot, boot_bytes, partition);
        if (place && !read_held(request, target, place->offset, place->bytes, found.copy, failed))
            return report_unreadable(request, failed);
        found.check = check_to_copy(boot, boot_bytes, bytes_of(found.copy), partition);
        return 0;
    }
    // Here the boot sector may be the damaged part, so there can be several places to look at.
    const std::vector<CopyPlace> places = from_copy_places(boot, boot_bytes, partition);
    // The spans in reads point into these buffers, so they must stay untouched until
    // check_from_copy has returned.
    std::vector<HeldBytes> held(places.size());
    std::vector<CopyRead> reads;
    for (std::size_t i = 0; i < places.size(); ++i) {
        // Of several places looked at, one that cannot be read holds no copy.
        if (!read_held(request, target, places[i].offset, places[i].bytes, held[i], failed)) {
            // With a single candidate there is nothing else to fall back on, so the failed read
            // ends the run.
            if (places.size() == 1)
                return report_unreadable(request, failed);
            // The entry stays in the list with an empty span, so its place is still judged along
            // with the others.
            held[i].count = 0;
            held[i].lead = 0;
        }
        reads.push_back({places[i], bytes_of(held[i])});
    }
    found.check = check_from_copy(boot, boot_bytes, reads, partition);
    // The one place of the boot sector's own kind is named even when it holds no copy.
    if (found.check.fault == CopyFault::copy_invalid && places.size() == 1)
        found.check.place = places.front();
    // Offset and kind together identify the chosen place. Moving its bytes out is possible now
    // because the spans are no longer needed. If no place matches, found.copy stays empty.
    for (std::size_t i = 0; i < places.size(); ++i)
        if (places[i].offset == found.check.place.offset &&
            places[i].kind == found.check.place.kind)
            found.copy = std::move(held[i]);
    return 0;
}

} // namespace

// The direction decides which side is source and which is target: --from-copy writes the copy over
// the partition's start, --to-copy writes the start over the copy. The checks run from the
// partition to the copy to the tables, and run_write is called after they have passed. Identical
// sides return 0 without a write, and a refusal returns EXIT_DISK_FAILED.
int copy_boot_sectors(const Request &request)
{
    const bool from = request.action == Action::from_copy;
    PartitionTarget target;
    if (int status = read_partition_target(request, target); status != 0)
        return status;
    if (int status = read_target_start(request, target); status != 0)
        return status;
    if (int status = refuse_unwritable(target, request.drive); status != 0)
        return status;
    const int n = target.number;
    const auto drive_hex = static_cast<unsigned>(request.drive);
    const std::uint32_t size = drive_info(drive_of(request.drive))->sector_size;
    const PartitionPlace partition{target.part.first, target.part.sectors, size,
                                   target.part.ebr_sector};
    const BootRecord &boot = target.start.record;
    CopyFound found;
    if (int status = find_copy(request, target, partition, found); status != 0)
        return status;
    const CopyCheck &check = found.check;
    const CopyPlace &place = check.place;

    // Where the bytes go, and what goes there, as read now.
    HeldBytes written;
    std::uint64_t failed = 0;
    // Reads the target's present content, at offset 0 or at the copy's place. After another
    // verdict the place may be meaningless, so written stays empty and must not be used.
    if (check.fault == CopyFault::none &&
        !read_held(request, target, from ? 0 : place.offset, place.bytes, written, failed))
        return report_unreadable(request, failed);
    const BootRecord copy = record_of_bytes(bytes_of(found.copy));
    // The report's sector is absolute: a partition that starts at 2048 with its copy at byte 3072
    // gives 2048 + 3072 / 512 = 2054 for --to-copy, and 2048 for --from-copy. The file field holds
    // what is to be written, the before field what it replaces.
    ActionReport report{.action = from ? "from-copy" : "to-copy",
                        .mbr = target.mbr,
                        .tables = &target.tables,
                        .sector = target.part.first + (from ? 0 : place.offset / size),
                        .dry_run = request.dry_run,
                        .file = from ? copy : boot,
                        .before = from ? boot : copy};
    // Counts as success, and still prints a document under --json.
    if (check.fault == CopyFault::same) {
        std::fprintf(stderr,
                     "* Partition %d: the boot sector and its backup copy are the same; nothing to "
                     "write.\n",
                     n);
        if (request.json)
            print_action_json(request, report);
        return 0;
    }
    std::string reason = refusal_reason(from, check, boot);
    // The table check needs the range in written, which is filled when there is no fault, so it
    // has to wait for an empty reason. It covers the whole rounded sectors, because those are what
    // the write touches.
    if (reason.empty())
        if (std::optional<TableStructure> table =
                table_under(target, request.drive, written.first, written.whole.size()))
            reason = formatted("its %s would lie over %s", from ? "boot sectors" : "backup copy",
                               structure_name(*table));
    if (!reason.empty()) {
        std::fprintf(stderr, "Partition %d of drive %02X: %s; nothing was written.\n", n, drive_hex,
                     reason.c_str());
        return EXIT_DISK_FAILED;
    }

    print_drive_identity(request.drive);
    print_partition_line(request.drive, target);
    std::fprintf(
        stderr,
        "* The backup copy at sector %llu of the partition holds %s; the boot sector holds "
        "%s.\n",
        static_cast<unsigned long long>(place.fs_sector), holds_text(copy).c_str(),
        holds_text(boot).c_str());
    // The side about to be lost. If it is itself valid for this kind of file system, the user is
    // warned before the write sequence starts.
    const std::span<const std::uint8_t> replaced =
        from ? std::span<const std::uint8_t>(target.start.bytes) : bytes_of(found.copy);
    if (valid_boot_sector(place.kind, replaced, place.fs_sector_size)) {
        if (from)
            warn(WarningId::copy_replaces_boot_sector,
                 "The boot sector of partition %d is a valid %s; the copy replaces it.\n", n,
                 kind_name(place.kind));
        else
            warn(WarningId::boot_sector_replaces_copy,
                 "The backup copy of partition %d is a valid %s; the boot sector replaces it.\n", n,
                 kind_name(place.kind));
    }
    std::fprintf(stderr, "Writing a boot sector can make partition %d unreadable.\n", n);

    // Both sides are taken at place.bytes long, the same length that was read into written, so the
    // copy below fits its range exactly.
    const std::span<const std::uint8_t> source =
        from ? bytes_of(found.copy)
             : std::span<const std::uint8_t>(target.start.bytes).first(place.bytes);
    // Both bytes and before start out as the content just read. Only bytes is then changed, which
    // leaves before as the state the target had before the write.
    WriteRange range{.first = written.first,
                     .bytes = written.whole,
                     .sector_bytes = size,
                     .before = written.whole,
                     .partition = n,
                     .changed = formatted("The %s of partition %d of drive %02X changed while "
                                          "waiting for the answer; nothing written.\n",
                                          from ? "boot sector" : "backup copy", n, drive_hex),
                     .failure = from ? "Cannot write boot sector\n" : "Cannot write backup copy\n",
                     .says_what_it_holds = from};
    // Lays the source over the middle of the sectors. With a lead of 3072 and 1536 bytes in two
    // sectors of 4096, bytes 3072 to 4607 change and the rest keep their old content.
    std::ranges::copy(source, range.bytes.begin() + static_cast<std::ptrdiff_t>(written.lead));
    WritePlan plan{.declined = from ? "Boot sector not written" : "Backup copy not written",
                   .result_line =
                       [from, n, drive_hex](const ActionReport &) {
                           // The partition and drive numbers are captured by value, so the line
                           // does not depend on this function's locals.
                           return from ? formatted("Boot sector of partition %d on drive %02X "
                                                   "written from its backup copy successfully\n",
                                                   n, drive_hex)
                                       : formatted("Backup copy of partition %d on drive %02X "
                                                   "written from its boot sector successfully\n",
                                                   n, drive_hex);
                       },
                   .file_bytes = written.whole.size(),
                   .in_use = formatted("Partition %d of drive %02X: it is in use; nothing was "
                                       "written.\n",
                                       n, drive_hex),
                   .report = report};
    // Moved in last, after the source was laid over its bytes; range must not be used from here
    // on.
    plan.ranges.push_back(std::move(range));
    return run_write(request, plan);
}
