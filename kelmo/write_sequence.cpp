// The one sequence around every write of kelmo.
#include "write_sequence.h"

#include "partition_target.h"

#include "cli/boot_records.h"
#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/partitions.h"
#include "cli/prompt.h"
#include "cli/warnings.h"
#include "device/raw_device.h"
#include "files/interrupts.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <numeric>
#include <span>

namespace
{

// From its making to its end an interrupt waits: a write that has begun is
// finished, read back and reported, and what the run said is flushed before
// an interrupt that came meanwhile ends the run.
struct InterruptHold {
    InterruptHold() { hold_interrupts(); }
    ~InterruptHold()
    {
        flush_standard_output();
        std::fflush(stderr);
        release_interrupts();
    }
    InterruptHold(const InterruptHold &) = delete;
    InterruptHold &operator=(const InterruptHold &) = delete;
};

std::size_t drive_sector_size(const Request &request)
{
    const DriveInfo *info = drive_info(drive_of(request.drive));
    return info != nullptr ? info->sector_size : SAVED_SECTOR_SIZE;
}

// A copy has as many sectors as the range it copies.
std::size_t sectors_of(const Request &request, const WritePlan &plan, const WriteRange &range)
{
    const WriteRange &own = range.copy_of ? plan.ranges.at(*range.copy_of) : range;
    return own.bytes.size() / (own.whole ? drive_sector_size(request) : own.sector_bytes);
}

// The result line or, with --json, the document.
void say_result(const Request &request, const WritePlan &plan, const std::string &line,
                bool written)
{
    if (request.json && plan.document)
        plan.document(written);
    else
        print_result(request, line, plan.report);
}

// Before the question, also in a dry run: a drive whose sector size does not
// fit its table, and a device through which the system sees a held range's
// sector that is in use or cannot be probed. 0, or EXIT_DISK_FAILED with
// the refusal said.
int refuse_before_question(const Request &request, const WritePlan &plan)
{
    if (plan.ranges.empty())
        return 0;
    if (sector_size_in_doubt(request.drive)) {
        std::fprintf(stderr,
                     "Drive %02X is not written while its sector size does not fit its table.\n",
                     static_cast<unsigned>(request.drive));
        return EXIT_DISK_FAILED;
    }
    for (const WriteRange &range : plan.ranges) {
        if (range.partition == 0)
            continue;
        // A run is probed as one range, each sector of any other on its own.
        const std::size_t sectors = sectors_of(request, plan, range);
        const std::size_t probes = range.whole ? 1 : sectors;
        for (std::size_t i = 0; i < probes; ++i) {
            std::string device;
            DiskResult users = sectors_in_use(drive_of(request.drive), range.first + i,
                                              range.whole ? sectors : 1, device);
            if (users.error == DiskError::partition_in_use) {
                report_partition_in_use(request.drive, range.partition, users, device.c_str());
                if (is_busy_error(users.system_error))
                    std::fputs(plan.in_use.c_str(), stderr);
                return EXIT_DISK_FAILED;
            }
            if (!report_disk(request.drive, users))
                return EXIT_DISK_FAILED;
        }
    }
    return 0;
}

// A write of the range's sector `index` that failed, said with its range's
// words: false; true when it succeeded.
bool report_range_write(const Request &request, const WriteRange &range, std::size_t index,
                        const DiskResult &result)
{
    if (result.error == DiskError::changed && index == 0 && !range.changed.empty()) {
        warn(WarningId::changed_while_asking, "%s", range.changed.c_str());
        return false;
    }
    if (result.error == DiskError::partition_in_use) {
        report_partition_in_use(request.drive, range.partition, result);
        return false;
    }
    if (!report_disk(request.drive, result)) {
        std::fputs(range.failure.c_str(), stderr);
        return false;
    }
    return true;
}

// The bytes of a copy: the first 512 of each sector of the range it copies,
// as read back; empty where one was not read whole.
std::vector<std::uint8_t> read_back_bytes(const std::vector<SectorWrite> &writes)
{
    std::vector<std::uint8_t> bytes;
    for (const SectorWrite &write : writes) {
        if (write.now.size() < SAVED_SECTOR_SIZE)
            return {};
        bytes.insert(bytes.end(), write.now.begin(), write.now.begin() + SAVED_SECTOR_SIZE);
    }
    return bytes;
}

// Writes each sector of the range, or a whole range as one run; false at
// the first that fails, said.
bool write_range(const Request &request, const WriteRange &range,
                 std::span<const std::uint8_t> bytes, bool announce, const WriteSeam &seam,
                 std::vector<SectorWrite> &writes)
{
    const std::size_t sector_size = drive_sector_size(request);
    if (range.whole) {
        writes.push_back(seam.write({.sector = range.first,
                                     .image = ConstSectorSpan(bytes.data(), SAVED_SECTOR_SIZE),
                                     .count = range.count,
                                     .keep_disk_signature = range.keep_disk_signature,
                                     .keep_from = range.keep_from,
                                     .keep_to = range.keep_to,
                                     .before = range.before ? &*range.before : nullptr,
                                     .partition = range.partition,
                                     .run = bytes,
                                     .announce = announce},
                                    drive_of(request.drive)));
        return report_range_write(request, range, 0, writes.back().result);
    }
    const std::size_t step = range.copy_of ? SAVED_SECTOR_SIZE : range.sector_bytes;
    const std::size_t sectors = bytes.size() / step;
    for (std::size_t i = 0; i < sectors; ++i) {
        std::vector<std::uint8_t> before;
        if (range.before) {
            std::span<const std::uint8_t> all(*range.before);
            std::size_t from = std::min(i * sector_size, all.size());
            std::ranges::copy(all.subspan(from, std::min(sector_size, all.size() - from)),
                              std::back_inserter(before));
        }
        const std::span<const std::uint8_t> own = bytes.subspan(i * step, step);
        // A whole logical sector goes as a run of one.
        SectorWriteRequest sector{.sector = range.first + i,
                                  .image = ConstSectorSpan(own.data(), SAVED_SECTOR_SIZE),
                                  .count = range.count,
                                  .keep_disk_signature = range.keep_disk_signature,
                                  .keep_from = range.keep_from,
                                  .keep_to = range.keep_to,
                                  .before = range.before ? &before : nullptr,
                                  .partition = range.partition,
                                  .run = step > SAVED_SECTOR_SIZE ? own
                                                                  : std::span<const std::uint8_t>{},
                                  .announce = announce};
        writes.push_back(seam.write(sector, drive_of(request.drive)));
        if (!report_range_write(request, range, i, writes.back().result))
            return false;
    }
    return true;
}

// What the first range holds after the write: judged from its span read
// back, the sector as the write read it back over the span's start; from
// that sector alone where the span is not read again or cannot be.
std::optional<BootRecord> judged_after(const Request &request, const WritePlan &plan,
                                       const std::vector<std::uint8_t> &now)
{
    if (!plan.judged_room || now.size() < SAVED_SECTOR_SIZE)
        return record_of(now, plan.place);
    JudgedBytes judged =
        read_judged_bytes(request.drive, plan.ranges[plan.reported_range].first, plan.judged_room);
    if (judged.bytes.size() < now.size())
        return record_of(now, plan.place);
    std::ranges::copy(now, judged.bytes.begin());
    return judge(judged, plan.place);
}

// After the last range (`written` holds the writes of each): the result
// line, the warnings on the system's view of a new table, the document, then
// what each range now holds.
void report_written(const Request &request, WritePlan &plan,
                    const std::vector<std::vector<SectorWrite>> &written)
{
    ActionReport &report = plan.report;
    report.written = !written.empty();
    const std::uint64_t bytes =
        std::accumulate(written.begin(), written.end(), std::uint64_t{0},
                        [](std::uint64_t sum, const std::vector<SectorWrite> &range) {
                            return std::accumulate(range.begin(), range.end(), sum,
                                                   [](std::uint64_t n, const SectorWrite &write) {
                                                       return n + write.written;
                                                   });
                        });
    report.bytes = std::min(plan.file_bytes, bytes);
    if (plan.reported_range < written.size() && !written[plan.reported_range].empty())
        report.after = judged_after(request, plan, written[plan.reported_range].front().now);
    if (!request.json)
        std::fputs(plan.result_line(report).c_str(), stdout);
    flush_standard_output();
    for (const std::vector<SectorWrite> &range : written)
        for (const SectorWrite &write : range)
            report_table_view(request.drive, write);
    if (request.json && plan.document)
        plan.document(true);
    else if (request.json)
        print_action_json(request, report);
    flush_standard_output();
    for (std::size_t r = 0; r < plan.ranges.size(); ++r) {
        if (!plan.ranges[r].says_what_it_holds || written[r].empty())
            continue;
        // The reported range is judged from its span, as the view judges it.
        std::optional<BootRecord> now = r == plan.reported_range
                                            ? report.after
                                            : record_of(written[r].front().now, Place::anywhere);
        if (now)
            say_partition_now(plan.ranges[r].partition, *now);
    }
}

} // namespace

const WriteSeam &disk_write_seam()
{
    static const WriteSeam seam{ask_yes_no, write_sector};
    return seam;
}

int run_write(const Request &request, WritePlan &plan, const WriteSeam &seam)
{
    if (int status = refuse_before_question(request, plan); status != 0)
        return status;
    std::string declined = std::string(plan.declined) + "\n";
    if (request.dry_run) {
        std::fputs("* Nothing was written (dry run).\n", stderr);
        say_result(request, plan, declined, false);
        return 0;
    }
    if (plan.asks && request.yes) {
        std::fputs("* Answered yes (--yes).\n", stderr);
    } else if (plan.asks && !seam.ask()) {
        say_result(request, plan, declined, false);
        return 0;
    }
    // The answer may come long after the question: each range is checked
    // against what was shown as it is written.
    InterruptHold hold;
    const DriveNo drive = drive_of(request.drive);
    const bool showed = plan.announces_table && shows_partitions(drive);
    std::vector<std::vector<SectorWrite>> written(plan.ranges.size());
    for (std::size_t r = 0; r < plan.ranges.size(); ++r) {
        const WriteRange &range = plan.ranges[r];
        std::vector<std::uint8_t> copied;
        if (range.copy_of)
            copied = read_back_bytes(written.at(*range.copy_of));
        if (range.copy_of && copied.empty())
            continue;
        if (!write_range(request, range, range.copy_of ? copied : range.bytes,
                         !plan.announces_table, seam, written[r]))
            return EXIT_DISK_FAILED;
        std::fputs(range.done.c_str(), stderr);
    }
    if (plan.announces_table) {
        // The system's view is the table's once more, or said otherwise.
        written.push_back({announce_written_table(drive, showed)});
        report_disk(request.drive, written.back().front().result);
    }
    report_written(request, plan, written);
    return 0;
}

std::optional<BootRecord> record_of(const std::vector<std::uint8_t> &sector, Place place)
{
    if (sector.size() < SAVED_SECTOR_SIZE)
        return std::nullopt;
    // Sector 0 is the MBR its first 512 bytes are; a partition's sector is
    // read whole, as a file system's structures may lie past 512 bytes.
    std::span<const std::uint8_t> bytes(sector);
    if (place == Place::disk_start)
        bytes = bytes.first(SAVED_SECTOR_SIZE);
    return read_boot_record(bytes, {.place = place});
}
