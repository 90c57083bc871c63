// kelmo --gpt-from-backup and --gpt-from-primary: one half of a GUID
// partition table rebuilt from the other, its array before its header,
// through the one write sequence; the system then reads the table again.
#include "actions.h"
#include "report.h"
#include "write_sequence.h"

#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/partitions.h"
#include "cli/warnings.h"
#include "device/sector_io.h"
#include "mbr/gpt.h"
#include "mbr/mbr.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace
{

// What the run read of both halves, and the rebuild.
struct Halves {
    bool size_known = false;
    std::uint64_t sectors = 0;
    std::uint32_t sector_size = 0;
    std::optional<std::uint64_t> unreadable; // the first sector that could not be read
    std::uint64_t source_lba = 0;
    std::vector<std::uint8_t> source; // the source's header sector
    GptRebuild rebuild;
    GptRebuildFault target = GptRebuildFault::none; // what the target's place holds
    GptFault damage = GptFault::none;               // why the target half is not valid
    std::vector<std::uint8_t> target_header;        // its header sector and array as read
    std::vector<std::uint8_t> target_array;
};

// Fills h under a single open of the drive: source header, its array, the rebuilt half, then what
// now stands in the target's place. An early return leaves the later fields at their defaults, so
// the caller has to look at size_known first, then unreadable, then rebuild.fault, and only then
// at target and damage.
void read_halves(std::uint32_t drive_number, GptCopy from, Halves &h)
{
    read_through_one_open(
        drive_of(drive_number), [&](const DriveView &view, const SectorRunReader &read) {
            if (!view.sectors)
                return;
            h.size_known = true;
            h.sectors = *view.sectors;
            h.sector_size = view.sector_size;
            if (h.sectors < 2) {
                h.rebuild = rebuild_gpt_half(from, {}, {}, h.sectors);
                return;
            }
            auto take = [&](std::uint64_t lba, std::vector<std::uint8_t> &out) {
                if (out.empty() || read(lba, out))
                    return true;
                h.unreadable = lba;
                return false;
            };
            // The primary header is looked for near the start and the backup in the last sector:
            // on a disk of 1000 sectors, sector 1 or sector 999.
            h.source_lba = from == GptCopy::primary ? GPT_PRIMARY_LBA : gpt_backup_lba(h.sectors);
            h.source.assign(h.sector_size, 0);
            if (!take(h.source_lba, h.source))
                return;
            std::vector<std::uint8_t> array;
            // The header's own fields say where the array lies and how long it is, so they are
            // used only once the header has passed its check. Otherwise the array stays empty and
            // rebuild_gpt_half still runs, as its fault supplies the reason for the refusal.
            if (GptHeaderCheck check = check_gpt_header(h.source, h.source_lba, h.sectors);
                check.fault == GptFault::none) {
                const GptArrayPlace place = gpt_array_place(check.header);
                array.assign(static_cast<std::size_t>(place.sectors) * h.sector_size, 0);
                if (!take(place.first_lba, array))
                    return;
            }
            h.rebuild = rebuild_gpt_half(from, h.source, array, h.sectors);
            // The target's places come out of the rebuild, so without a good one there is nothing
            // further to read.
            if (h.rebuild.fault != GptRebuildFault::none)
                return;
            h.target_header.assign(h.sector_size, 0);
            // Sized as the new array, not by what the old header claims, so that old and new bytes
            // cover the same sectors when the write plan pairs them.
            h.target_array.assign(h.rebuild.array.size(), 0);
            if (!take(h.rebuild.header_lba, h.target_header) ||
                !take(h.rebuild.array_lba, h.target_array))
                return;
            h.target = check_gpt_target(h.rebuild, h.target_header, h.target_array, h.sectors);
            // A target valid where its own header puts its array is valid too.
            h.damage = gpt_half_fault(read, h.rebuild.header_lba, h.sectors, h.sector_size);
            // Only none is raised to target_valid; target_same has to survive, because the caller
            // ends such a run as a success.
            if (h.target == GptRebuildFault::none && h.damage == GptFault::none)
                h.target = GptRebuildFault::target_valid;
        });
}

const char *half_name(GptCopy copy)
{
    return copy == GptCopy::primary ? "primary" : "backup";
}

// Why the half is not rebuilt, after "Drive NN: "; empty when it is.
std::string refusal_reason(GptCopy from, GptCopy to, const Halves &h)
{
    const GptRebuild &r = h.rebuild;
    const GptArrayPlace array = gpt_array_place(r.source);
    switch (r.fault) {
    case GptRebuildFault::none:
        break;
    case GptRebuildFault::source_header:
    case GptRebuildFault::source_header_crc:
    case GptRebuildFault::source_array_crc:
    case GptRebuildFault::source_fields:
        // The rebuild failed although the source shows no damage of its own, so the text speaks of
        // a misfit instead of naming damage.
        if (r.source_fault == GptFault::none)
            return formatted("the header of the %s GPT does not fit the %s's place",
                             half_name(from), half_name(to));
        return formatted("the %s GPT at sector %llu is damaged (%s)", half_name(from),
                         static_cast<unsigned long long>(h.source_lba),
                         gpt_fault_text(r.source_fault));
    case GptRebuildFault::backup_not_last:
        return formatted("the primary GPT puts its backup at sector %llu, not at the disk's last "
                         "sector %llu",
                         static_cast<unsigned long long>(r.source.other_lba),
                         static_cast<unsigned long long>(gpt_backup_lba(h.sectors)));
    // The header lies below its array in a primary half and above it in a backup, hence the min
    // and max. With a header at 999 and 32 array sectors from 967, the array ends at 967 + 32 - 1
    // = 998 and the range reads 967 to 999.
    case GptRebuildFault::partition_over_target:
        return formatted("partition %u lies over sectors %llu to %llu, where the %s GPT goes",
                         r.partition,
                         static_cast<unsigned long long>(std::min(r.header_lba, r.array_lba)),
                         static_cast<unsigned long long>(
                             std::max(r.header_lba, r.array_lba + array.sectors - 1)),
                         half_name(to));
    case GptRebuildFault::target_valid:
    case GptRebuildFault::target_same:
        break;
    }
    if (h.target == GptRebuildFault::target_valid)
        return "both halves of its GPT are valid and differ; choose between them with a "
               "partition editor";
    return "";
}

unsigned used_entries(const GptRebuild &r)
{
    unsigned used = 0;
    for (std::uint32_t i = 0; i < r.source.entry_count; ++i)
        used += gpt_entry_used(gpt_entry(r.source, r.array, i)) ? 1u : 0u;
    return used;
}

// A header sector can be longer than a saved sector, as on drives with 4096-byte sectors, so only
// its leading SAVED_SECTOR_SIZE bytes are read; the vector has to hold at least that many.
BootRecord record_of_sector(const std::vector<std::uint8_t> &sector)
{
    return read_boot_record(std::span<const std::uint8_t>(sector).first(SAVED_SECTOR_SIZE));
}

} // namespace

// Passes a row of checks that can end the run before anything is written: a readable protective
// MBR, a known size, readable halves, halves that already agree, a rebuild that is refused. Only
// then does it describe the change and hand a plan of two ranges to run_write, whose status it
// returns.
int rebuild_gpt(const Request &request)
{
    const GptCopy from =
        request.action == Action::gpt_from_backup ? GptCopy::backup : GptCopy::primary;
    const GptCopy to = from == GptCopy::backup ? GptCopy::primary : GptCopy::backup;
    const auto drive_hex = static_cast<unsigned>(request.drive);
    const DriveNo drive = drive_of(request.drive);
    Sector mbr{};
    if (!report_disk(request.drive, read_sector(mbr, 0, drive))) {
        std::fputs("Cannot read MBR\n", stderr);
        return EXIT_DISK_FAILED;
    }
    warn_of_sector_size(request.drive, mbr);
    // Its text promises that nothing was written, so it fits only ahead of run_write.
    auto refuse = [&](const std::string &reason) {
        std::fprintf(stderr, "Drive %02X: %s; nothing was written.\n", drive_hex, reason.c_str());
        return EXIT_DISK_FAILED;
    };
    // Without its protective entry no system reads the GPT, and its sectors
    // may hold a boot loader's.
    if (!mbr_signature_ok(mbr) || !has_protective_entry(mbr))
        return refuse("sector 0 holds no protective MBR (no entry of type EE)");
    // The report keeps a pointer to tables, so this local has to outlive the run_write call below.
    const DrivePartitions tables = read_drive_partitions(request.drive, mbr, false);
    Halves h;
    read_halves(request.drive, from, h);
    if (!h.size_known)
        return refuse("its size is not known");
    if (h.unreadable) {
        // read_halves kept only a sector number, so that sector is read once more to give
        // report_disk a result to work from.
        Sector probe{};
        report_disk(request.drive, read_sector_at(probe, *h.unreadable, drive));
        std::fputs("Cannot read sector!\n", stderr);
        return EXIT_DISK_FAILED;
    }
    const GptRebuild &r = h.rebuild;
    ActionReport report{.action = from == GptCopy::backup ? "gpt-from-backup" : "gpt-from-primary",
                        .mbr = mbr,
                        .tables = &tables,
                        .sector = r.header_lba,
                        .dry_run = request.dry_run,
                        .file = record_of_sector(h.source)};
    if (!h.target_header.empty())
        report.before = record_of_sector(h.target_header);
    // Halves that agree end with status 0, and --json still gets its document. This test has to
    // stand before refusal_reason, which has no text for target_same and would let the run go on
    // to the write.
    if (r.fault == GptRebuildFault::none && h.target == GptRebuildFault::target_same) {
        std::fprintf(stderr,
                     "* Drive %02X: the primary GPT and its backup agree; nothing to write.\n",
                     drive_hex);
        if (request.json)
            print_action_json(request, report);
        return 0;
    }
    if (std::string reason = refusal_reason(from, to, h); !reason.empty())
        return refuse(reason);

    print_drive_identity(request.drive);
    const std::uint64_t array_sectors = r.array.size() / h.sector_size;
    // With h.target at none, h.damage names a real fault here, because read_halves turns a target
    // without one into target_valid and the refusal above catches it.
    std::fprintf(stderr,
                 "* The %s GPT of drive %02X is damaged (%s); the %s at sector %llu is valid, with "
                 "%u partitions.\n",
                 half_name(to), drive_hex, gpt_fault_text(h.damage), half_name(from),
                 static_cast<unsigned long long>(h.source_lba), used_entries(r));
    std::fprintf(
        stderr, "* The new %s GPT takes sectors %llu to %llu, its header at sector %llu.\n",
        half_name(to), static_cast<unsigned long long>(std::min(r.header_lba, r.array_lba)),
        static_cast<unsigned long long>(std::max(r.header_lba, r.array_lba + array_sectors - 1)),
        static_cast<unsigned long long>(r.header_lba));
    bool in_use = false;
    // A drive in use brings a warning and does not stop the rebuild; when the check itself fails,
    // in_use is not looked at.
    if (disk_ok(drive_in_use(drive, in_use)) && in_use)
        warn(WarningId::drive_in_use,
             "Drive %02X is in use; the system will keep its old partition table until it "
             "restarts.\n",
             drive_hex);
    std::fprintf(stderr,
                 "Writing a GUID partition table can make drive %02X's partitions unreadable.\n",
                 drive_hex);

    // file_bytes adds both ranges: a 512-byte header sector and a 16384-byte array make 16896. A
    // reported_range of 1 matches the header's place in plan.ranges, behind the array at 0, and
    // report.sector is the header's too.
    WritePlan plan{.declined = from == GptCopy::backup ? "Primary GPT not written"
                                                       : "Backup GPT not written",
                   .result_line =
                       [from, drive_hex](const ActionReport &) {
                           return from == GptCopy::backup
                                      ? formatted("The primary GPT of drive %02X was rebuilt from "
                                                  "its backup successfully\n",
                                                  drive_hex)
                                      : formatted("The backup GPT of drive %02X was rebuilt from "
                                                  "its primary successfully\n",
                                                  drive_hex);
                       },
                   .file_bytes = r.header.size() + r.array.size(),
                   .reported_range = 1,
                   .report = report,
                   // after the header: the system reads the table it completes
                   .announces_table = true};
    // The array first: a header is never valid over an array it does not describe.
    plan.ranges.push_back(
        {.first = r.array_lba,
         .bytes = r.array,
         .sector_bytes = h.sector_size,
         .before = h.target_array,
         .changed = formatted("The %s GPT of drive %02X changed while waiting for the answer; "
                              "nothing written.\n",
                              half_name(to), drive_hex),
         .failure = "Cannot write GUID partition table\n"});
    // By the time this range is written the array is already on the disk, so its failure text must
    // say so rather than suggest an untouched drive.
    plan.ranges.push_back(
        {.first = r.header_lba,
         .bytes = r.header,
         .sector_bytes = h.sector_size,
         .before = h.target_header,
         .failure = "Cannot write GUID partition table (its array was written)\n"});
    return run_write(request, plan);
}
