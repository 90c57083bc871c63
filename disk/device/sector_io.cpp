// The keep-range guard of write_sector is a programming-error check that stays in every build.
#undef NDEBUG
#include <cassert>

#include "device/sector_io.h"

#include "device/device_map.h"
#include "device/raw_device.h"
#include "files/input_file.h"
#include "mbr/logical.h"
#include "mbr/mbr.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>

namespace
{

// How long a write waits for another program to release the disk's lock; the
// test-device build waits less.
#ifndef KELMO_LOCK_WAIT_SECONDS
#define KELMO_LOCK_WAIT_SECONDS 10
#endif
constexpr int LOCK_WAIT_SECONDS = KELMO_LOCK_WAIT_SECONDS;

struct Drive {
    bool resolved = false;
    bool exists = false;
    DriveInfo info;
    DeviceId id; // of the first open; later opens must find the same device
    FileId file; // the image, or the file behind a loop device
    FileId backing;
    std::uint64_t bytes = 0; // the device's size or the image's length, when known
};

// Made when first asked for: a table of 256 whole drives would be built and
// torn down by every run, most of them never named.
std::array<std::unique_ptr<Drive>, 256> drives;

Drive &resolve(DriveNo drive)
{
    std::unique_ptr<Drive> &slot = drives[drive];
    if (!slot)
        slot = std::make_unique<Drive>();
    Drive &d = *slot;
    if (d.resolved)
        return d;
    d.resolved = true;
    if (device_map_in_use()) {
        if (const MappedDrive *mapped = mapped_drive(drive)) {
            d.info.path = mapped->path;
            d.info.mapped_size = mapped->sector_size;
        }
    } else {
        d.info.path = drive_path(drive);
    }
    d.exists = !d.info.path.empty();
    return d;
}

bool same_device(const DeviceId &a, const DeviceId &b)
{
    return !a.known || !b.known || std::equal(std::begin(a.parts), std::end(a.parts), b.parts);
}

// Opens the drive's device and checks that it is the one of the run's first open.
DeviceHandle open_drive(Drive &d, DeviceAccess access, DiskResult &result)
{
    if (!d.exists) {
        result.error = DiskError::no_such_disk;
        return NO_DEVICE;
    }
    int error = 0;
    DeviceHandle device = open_device(d.info.path.c_str(), access, error);
    if (device == NO_DEVICE) {
        result = error == NOT_A_DISK
                     ? DiskResult{.error = DiskError::not_a_disk}
                     : DiskResult{.error = DiskError::open_failed, .system_error = error};
        return NO_DEVICE;
    }
    DeviceFacts facts = device_facts(device, d.info.path.c_str());
    if (!d.info.opened) {
        std::uint32_t size = facts.sector_size;
        if (facts.regular_file || size == 0)
            size = d.info.mapped_size != 0 ? d.info.mapped_size : SAVED_SECTOR_SIZE;
        d.info.opened = true;
        d.info.image = facts.regular_file;
        d.info.sector_size = size;
        d.info.size_known = facts.bytes_known;
        d.info.sector_count = d.info.size_known ? facts.bytes / size : 0;
        d.bytes = facts.bytes;
        d.id = facts.id;
        d.file = facts.file;
        d.backing = facts.backing;
        if (!is_valid_sector_size(size) ||
            (d.info.mapped_size != 0 && size != d.info.mapped_size)) {
            d.info.opened = false;
            close_device(device);
            result = {.error = DiskError::sector_size, .sector_size = size};
            return NO_DEVICE;
        }
    } else if (!same_device(d.id, facts.id)) {
        close_device(device);
        result.error = DiskError::device_changed;
        return NO_DEVICE;
    }
    return device;
}

// Byte offset of a logical sector, when it fits a signed 64-bit value.
std::optional<std::int64_t> sector_offset(std::uint64_t sector, std::uint32_t size)
{
    if (sector > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / size)
        return std::nullopt;
    return static_cast<std::int64_t>(sector * size);
}

// A sector at or past the end of a disk whose size is known is never tried.
std::optional<DiskResult> past_end(const Drive &d, std::uint64_t sector)
{
    if (!d.info.size_known || sector < d.info.sector_count)
        return std::nullopt;
    return DiskResult{
        .error = DiskError::past_end, .sector = sector, .sector_count = d.info.sector_count};
}

// Why a transfer of a whole sector failed; none when it moved it all.
DiskResult transfer_result(const Transfer &moved, std::size_t wanted, DiskError error,
                           std::uint64_t sector)
{
    if (moved.error == 0 && moved.moved == wanted)
        return {};
    return {.error = error,
            .system_error = moved.error,
            .sector = sector,
            .moved = static_cast<std::uint32_t>(moved.moved),
            .wanted = static_cast<std::uint32_t>(wanted)};
}

// Where a read starts: a freshly opened device's first byte (sector 0
// without positioning), a sector, or before the device's start (a negative
// number, which no device can seek to).
struct Place {
    std::uint64_t sector = 0;
    bool positioned = false;
    bool before_start = false;
};

Place at_sector(std::uint64_t sector)
{
    return {.sector = sector, .positioned = sector != 0};
}

// Reads `count` whole logical sectors from place.sector on through an open
// handle, a transfer buffer at a time. A sector at or past the end of a disk
// whose size is known is refused as such, however large its number; only an
// offset that the system cannot reach is a seek failure.
DiskResult read_at(const Drive &d, DeviceHandle device, std::vector<std::uint8_t> &buffer,
                   Place place, std::uint64_t count = 1)
{
    const std::size_t size = d.info.sector_size;
    buffer.assign(static_cast<std::size_t>(count) * size, 0);
    if (place.before_start)
        return {.error = DiskError::seek_failed};
    if (std::optional<DiskResult> beyond = past_end(d, place.sector + count - 1))
        return *beyond;
    if (place.positioned) {
        std::optional<std::int64_t> offset = sector_offset(place.sector, d.info.sector_size);
        if (!offset || seek_device(device, *offset) == -1)
            return {.error = DiskError::seek_failed};
    }
    const std::size_t chunk = MAX_TRANSFER_SIZE - MAX_TRANSFER_SIZE % size;
    for (std::size_t at = 0; at < buffer.size(); at += chunk) {
        std::span<std::uint8_t> piece =
            std::span<std::uint8_t>(buffer).subspan(at, std::min(chunk, buffer.size() - at));
        DiskResult result = transfer_result(read_device(device, piece), piece.size(),
                                            DiskError::read_failed, place.sector + at / size);
        if (!disk_ok(result))
            return result;
    }
    return {};
}

DiskResult read_whole(std::vector<std::uint8_t> &buffer, Place place, DriveNo drive,
                      DeviceAccess access = DeviceAccess::read, std::uint64_t count = 1)
{
    Drive &d = resolve(drive);
    DiskResult result;
    DeviceHandle device = open_drive(d, access, result);
    if (device == NO_DEVICE)
        return result;
    result = read_at(d, device, buffer, place, count);
    close_device(device);
    return result;
}

DiskResult read_first_bytes(SectorSpan buffer, Place place, DriveNo drive)
{
    std::vector<std::uint8_t> whole;
    DiskResult result = read_whole(whole, place, drive);
    if (disk_ok(result))
        std::copy_n(whole.begin(), buffer.size(), buffer.begin());
    return result;
}

// Writes whole logical sectors from `number` on, a transfer buffer at a
// time, and makes them durable.
DiskResult write_whole(Drive &d, std::uint64_t number, std::span<const std::uint8_t> sectors)
{
    DiskResult result;
    DeviceHandle device = open_drive(d, DeviceAccess::write, result);
    if (device == NO_DEVICE)
        return result;
    std::optional<std::int64_t> offset = sector_offset(number, d.info.sector_size);
    if (!offset || (number != 0 && seek_device(device, *offset) == -1)) {
        close_device(device);
        return {.error = DiskError::seek_failed};
    }
    const std::size_t size = d.info.sector_size;
    const std::size_t chunk = MAX_TRANSFER_SIZE - MAX_TRANSFER_SIZE % size;
    for (std::size_t at = 0; at < sectors.size() && disk_ok(result); at += chunk) {
        std::span<const std::uint8_t> piece =
            sectors.subspan(at, std::min(chunk, sectors.size() - at));
        result = transfer_result(write_device(device, piece), piece.size(), DiskError::write_failed,
                                 number + at / size);
    }
    if (disk_ok(result))
        if (int error = flush_device(device); error != 0)
            result = {.error = DiskError::flush_failed, .system_error = error};
    // A write that the system kept back fails at the latest when it is closed.
    if (int error = close_device(device); error != 0 && disk_ok(result))
        result = {.error = DiskError::flush_failed, .system_error = error};
    return result;
}

// Reads the sectors back from the device itself rather than from a cached
// copy of the write; where the device refuses an uncached read, through the
// cache that the flush has dropped.
DiskResult verify(std::span<const std::uint8_t> expected, std::uint64_t number, DriveNo drive,
                  std::vector<std::uint8_t> &actual)
{
    const std::uint64_t count = expected.size() / resolve(drive).info.sector_size;
    DiskResult result =
        read_whole(actual, at_sector(number), drive, DeviceAccess::read_uncached, count);
    if (!disk_ok(result))
        result = read_whole(actual, at_sector(number), drive, DeviceAccess::read, count);
    if (disk_ok(result) && !std::ranges::equal(expected, actual))
        result = {.error = DiskError::verify_failed, .sector = static_cast<std::uint64_t>(number)};
    return result;
}

// Reads `out.size()` bytes of whole sectors from `first` on through an open
// handle, at most a transfer buffer at a time.
bool read_run(DeviceHandle device, std::uint32_t sector_size, std::uint64_t sector,
              std::span<std::uint8_t> out)
{
    if (out.size() % sector_size != 0)
        return false;
    std::optional<std::int64_t> offset = sector_offset(sector, sector_size);
    if (!offset || seek_device(device, *offset) == -1)
        return false;
    const std::size_t chunk = MAX_TRANSFER_SIZE - MAX_TRANSFER_SIZE % sector_size;
    for (std::size_t at = 0; at < out.size(); at += chunk) {
        std::span<std::uint8_t> piece = out.subspan(at, std::min(chunk, out.size() - at));
        if (read_device(device, piece).moved != piece.size())
            return false;
    }
    return true;
}

std::optional<std::uint64_t> sectors_of(const Drive &d)
{
    return d.info.size_known ? std::optional<std::uint64_t>(d.info.sector_count) : std::nullopt;
}

// The partitions Linux's parsers give for the new sector 0 (the GUID
// partition table's, where the MBR guards a valid one), read through the
// handle held, in 512-byte units; Linux leaves out those that start past the
// disk's end and cuts those that end past it.
std::vector<SystemPartition> table_partitions(const Drive &d, DeviceHandle device,
                                              ConstSectorSpan mbr)
{
    const std::uint32_t size = d.info.sector_size;
    const LogicalSectorReader read = [device, size](std::uint64_t first,
                                                    std::span<std::uint8_t> out) {
        return read_run(device, size, first, out);
    };
    std::optional<std::uint64_t> sectors = sectors_of(d);
    std::optional<GptTable> gpt;
    if (mbr_signature_ok(mbr) && has_protective_entry(mbr))
        if (GptTable table =
                read_gpt(read, sectors.value_or(std::numeric_limits<std::uint64_t>::max()), size);
            table.copy)
            gpt = std::move(table);
    return system_partitions(mbr, size, read, gpt ? &*gpt : nullptr, sectors);
}

// Adds the partitions of the new table to a system's view that has none of
// them: only those inside the disk that overlap no partition added before.
void add_partitions(const Drive &d, DeviceHandle device, const std::vector<SystemPartition> &table,
                    SectorWrite &outcome)
{
    const std::uint64_t units = d.info.sector_size / SAVED_SECTOR_SIZE;
    std::vector<SystemPartition> added;
    for (const SystemPartition &p : table) {
        PartitionLeftOut left{.number = p.number};
        auto overlapped = std::ranges::find_if(added, [&p](const SystemPartition &q) {
            return p.start < q.start + q.size && q.start < p.start + p.size;
        });
        if (d.info.size_known && p.start + p.size > d.info.sector_count * units) {
            left.why = PartitionLeftOut::Why::past_end;
        } else if (overlapped != added.end()) {
            left.why = PartitionLeftOut::Why::overlaps;
            left.overlapped = overlapped->number;
        } else {
            left.error = add_partition(
                device, {p.number, p.start * SAVED_SECTOR_SIZE, p.size * SAVED_SECTOR_SIZE});
            if (left.error == 0) {
                added.push_back(p);
                continue;
            }
        }
        outcome.left_out.push_back(left);
    }
}

// Where the system's view differs from the table, in the drive's sectors;
// partitions that already got a line of their own are left out.
void compare_view(const Drive &d, const SystemView &view, std::vector<SystemPartition> table,
                  SectorWrite &outcome)
{
    const std::uint64_t units = d.info.sector_size / SAVED_SECTOR_SIZE;
    auto said = [&outcome](int number) {
        return std::ranges::any_of(
            outcome.left_out, [number](const PartitionLeftOut &l) { return l.number == number; });
    };
    auto difference = [](ViewDifference::Kind kind, int number) {
        return ViewDifference{.kind = kind, .number = number};
    };
    // What Linux keeps of partitions past the end; Windows has no extended
    // containers' stubs in its view.
    if (d.info.size_known) {
        std::uint64_t end = d.info.sector_count * units;
        std::erase_if(table, [end](const SystemPartition &p) { return p.start >= end; });
        for (SystemPartition &p : table)
            p.size = std::min(p.size, end - p.start);
    }
    if (!view.numbered_as_linux)
        std::erase_if(table, [](const SystemPartition &p) { return p.extended_stub; });
    std::vector<ViewDifference> found;
    for (const SystemPartition &p : table) {
        auto shown = std::ranges::find_if(view.partitions, [&](const SystemPartition &s) {
            return view.numbered_as_linux ? s.number == p.number
                                          : s.start == p.start && s.size == p.size;
        });
        if (shown == view.partitions.end()) {
            found.push_back(difference(ViewDifference::Kind::missing, p.number));
        } else if (shown->start != p.start || shown->size != p.size) {
            ViewDifference moved = difference(ViewDifference::Kind::elsewhere, p.number);
            moved.start = shown->start / units;
            moved.sectors = shown->size / units;
            moved.table_start = p.start / units;
            moved.table_sectors = p.size / units;
            found.push_back(moved);
        }
    }
    for (const SystemPartition &s : view.partitions) {
        bool in_table = std::ranges::any_of(table, [&](const SystemPartition &p) {
            return view.numbered_as_linux ? s.number == p.number
                                          : s.start == p.start && s.size == p.size;
        });
        if (!in_table)
            found.push_back(difference(ViewDifference::Kind::left_over, s.number));
    }
    std::ranges::sort(found, {}, &ViewDifference::number);
    std::ranges::copy_if(found, std::back_inserter(outcome.view_differences),
                         [&said](const ViewDifference &v) { return !said(v.number); });
}

// Announces the new table of a disk to the system, adds its partitions where
// the system does not parse it itself, and holds the system's view against
// the table where the system shows partitions of the disk.
void announce_table(const Drive &d, DeviceHandle device, ConstSectorSpan mbr,
                    bool showed_partitions, SectorWrite &outcome)
{
    std::vector<SystemPartition> table = table_partitions(d, device, mbr);
    int error = 0;
    Reread reread = reread_partitions(device, d.info.path.c_str(), error);
    switch (reread) {
    case Reread::in_use:
        outcome.in_use = true;
        outcome.reread_error = error;
        break;
    case Reread::failed:
        outcome.not_reread = true;
        outcome.reread_error = error;
        break;
    case Reread::unsupported:
        break;
    case Reread::done:
        if (SystemView now = system_view(device); now.known && now.partitions.empty())
            add_partitions(d, device, table, outcome);
        break;
    }
    SystemView after = system_view(device);
    if (!after.known || (!showed_partitions && !after.parses))
        return;
    compare_view(d, after, table, outcome);
    // A re-read refused as meaningless here still explains a view that differs.
    if (!outcome.view_differences.empty() && reread == Reread::unsupported && error != 0) {
        outcome.not_reread = true;
        outcome.reread_error = error;
    }
}

} // namespace

const DriveInfo *drive_info(DriveNo drive)
{
    Drive &d = resolve(drive);
    return d.exists ? &d.info : nullptr;
}

DiskResult read_sector(SectorSpan buffer, SectorNo sector, DriveNo drive)
{
    if (sector < 0)
        return read_first_bytes(buffer, {.before_start = true}, drive);
    return read_first_bytes(
        buffer, {.sector = static_cast<std::uint64_t>(sector), .positioned = true}, drive);
}

DiskResult read_sector_at(SectorSpan buffer, std::uint64_t sector, DriveNo drive)
{
    return read_first_bytes(buffer, {.sector = sector, .positioned = true}, drive);
}

DiskResult read_mbr(SectorSpan buffer, DriveNo drive)
{
    return read_first_bytes(buffer, {}, drive);
}

DiskResult read_logical_sector_zero(std::vector<std::uint8_t> &sector, DriveNo drive)
{
    return read_whole(sector, {}, drive);
}

namespace
{

// The image's bytes over the sector read under the lock.
SectorWrite write_one_sector(const SectorWriteRequest &request, DriveNo drive)
{
    SectorWrite outcome;
    Drive &d = resolve(drive);
    // The lock is held on a handle of its own from the last read through the read-back.
    DeviceHandle lock = open_drive(d, DeviceAccess::read, outcome.result);
    if (lock == NO_DEVICE)
        return outcome;
    const std::size_t size = d.info.sector_size;
    assert(request.run.size() % size == 0);
    const std::uint64_t sectors = request.run.empty() ? 1 : request.run.size() / size;
    PartitionHold hold;
    auto done = [&](const DiskResult &result) {
        release_partition(hold);
        close_device(lock);
        outcome.result = result;
        return outcome;
    };
    if (!d.info.image && lock_device(lock, LOCK_WAIT_SECONDS) != 0)
        return done({.error = DiskError::locked, .waited = LOCK_WAIT_SECONDS});
    if (request.partition != 0) {
        std::optional<std::int64_t> offset = sector_offset(request.sector, d.info.sector_size);
        if (!offset)
            return done({.error = DiskError::seek_failed});
        hold = hold_partition(lock, d.info.path.c_str(), static_cast<std::uint64_t>(*offset),
                              sectors * size);
        if (hold.error != 0)
            return done({.error = DiskError::partition_in_use, .system_error = hold.error});
    }
    std::vector<std::uint8_t> sector;
    if (DiskResult read = read_at(d, lock, sector, at_sector(request.sector), sectors);
        !disk_ok(read))
        return done(read);
    if (request.before != nullptr && *request.before != sector)
        return done({.error = DiskError::changed});
    // The disk signature names the disk to the systems on it: boot code keeps it.
    std::size_t count = std::min(request.count, SAVED_SECTOR_SIZE);
    if (request.keep_disk_signature &&
        disk_signature(ConstSectorSpan(sector.data(), SAVED_SECTOR_SIZE)) != 0)
        count = std::min(count, DISK_SIGNATURE_OFFSET);
    std::vector<std::uint8_t> kept(sector.begin() + static_cast<std::ptrdiff_t>(request.keep_from),
                                   sector.begin() + static_cast<std::ptrdiff_t>(request.keep_to));
    bool table_changed = request.sector == 0 && count > BOOTCODE_SIZE &&
                         !same_partition_table(request.image, sector);
    bool announces = table_changed && !d.info.image && request.announce;
    bool showed = announces && !system_view(lock).partitions.empty();
    // A run goes whole past the first 512 bytes, which the image's rules decide.
    if (!request.run.empty())
        std::copy(request.run.begin() + SAVED_SECTOR_SIZE, request.run.end(),
                  sector.begin() + SAVED_SECTOR_SIZE);
    std::copy_n(request.image.begin(), count, sector.begin());
    std::ranges::copy(kept, sector.begin() + static_cast<std::ptrdiff_t>(request.keep_from));
    outcome.written = request.run.empty() ? count : request.run.size();
    if (DiskResult written = write_whole(d, request.sector, sector); !disk_ok(written))
        return done(written);
    if (DiskResult checked = verify(sector, request.sector, drive, outcome.now); !disk_ok(checked))
        return done(checked);
    if (announces)
        announce_table(d, lock, ConstSectorSpan(sector.data(), SAVED_SECTOR_SIZE), showed, outcome);
    return done({});
}

} // namespace

SectorWrite write_sector(const SectorWriteRequest &request, DriveNo drive)
{
    assert(request.keep_from <= request.keep_to && request.keep_to <= SAVED_SECTOR_SIZE);
    return write_one_sector(request, drive);
}

bool shows_partitions(DriveNo drive)
{
    Drive &d = resolve(drive);
    DiskResult result;
    if (d.info.image)
        return false;
    DeviceHandle device = open_drive(d, DeviceAccess::read, result);
    if (device == NO_DEVICE)
        return false;
    bool shown = !system_view(device).partitions.empty();
    close_device(device);
    return shown;
}

SectorWrite announce_written_table(DriveNo drive, bool showed_partitions)
{
    SectorWrite outcome;
    Drive &d = resolve(drive);
    if (d.info.image)
        return outcome;
    DeviceHandle lock = open_drive(d, DeviceAccess::read, outcome.result);
    if (lock == NO_DEVICE)
        return outcome;
    std::vector<std::uint8_t> sector;
    if (lock_device(lock, LOCK_WAIT_SECONDS) != 0)
        outcome.result = {.error = DiskError::locked, .waited = LOCK_WAIT_SECONDS};
    else if (DiskResult read = read_at(d, lock, sector, at_sector(0)); !disk_ok(read))
        outcome.result = read;
    else
        announce_table(d, lock, ConstSectorSpan(sector.data(), SAVED_SECTOR_SIZE),
                       showed_partitions, outcome);
    close_device(lock);
    return outcome;
}

namespace
{

DiskResult read_once(DriveNo drive, bool locked,
                     const std::function<void(const DriveView &, const SectorRunReader &)> &walk)
{
    Drive &d = resolve(drive);
    DiskResult result;
    DeviceHandle device = open_drive(d, DeviceAccess::read, result);
    if (device == NO_DEVICE)
        return result;
    if (locked && !d.info.image && lock_device(device, LOCK_WAIT_SECONDS) != 0) {
        close_device(device);
        return {.error = DiskError::locked, .waited = LOCK_WAIT_SECONDS};
    }
    DriveView view{d.info.sector_size, sectors_of(d)};
    walk(view, [device, &d](std::uint64_t first, std::span<std::uint8_t> out) {
        return read_run(device, d.info.sector_size, first, out);
    });
    close_device(device);
    return result;
}

} // namespace

DiskResult
read_through_one_open(DriveNo drive,
                      const std::function<void(const DriveView &, const SectorRunReader &)> &walk)
{
    return read_once(drive, false, walk);
}

DiskResult
read_under_lock(DriveNo drive,
                const std::function<void(const DriveView &, const SectorRunReader &)> &walk)
{
    return read_once(drive, true, walk);
}

std::optional<std::uint64_t> drive_sector_count(DriveNo drive)
{
    if (const Drive &d = resolve(drive); d.info.opened)
        return sectors_of(d);
    std::optional<std::uint64_t> sectors;
    read_through_one_open(drive, [&sectors](const DriveView &view, const SectorRunReader &) {
        sectors = view.sectors;
    });
    return sectors;
}

DiskResult drive_in_use(DriveNo drive, bool &in_use)
{
    in_use = false;
    Drive &d = resolve(drive);
    DiskResult result;
    DeviceHandle device = open_drive(d, DeviceAccess::read, result);
    if (device == NO_DEVICE)
        return result;
    in_use = disk_in_use(device, d.info.path.c_str());
    close_device(device);
    return result;
}

DiskResult sector_in_use(DriveNo drive, std::uint64_t sector, std::string &device)
{
    return sectors_in_use(drive, sector, 1, device);
}

DiskResult sectors_in_use(DriveNo drive, std::uint64_t first, std::uint64_t count,
                          std::string &device)
{
    Drive &d = resolve(drive);
    DiskResult result;
    DeviceHandle handle = open_drive(d, DeviceAccess::read, result);
    if (handle == NO_DEVICE)
        return result;
    std::optional<std::int64_t> offset = sector_offset(first, d.info.sector_size);
    std::vector<SectorUser> users;
    if (offset)
        users = sector_users(handle, d.info.path.c_str(), static_cast<std::uint64_t>(*offset),
                             count * d.info.sector_size);
    close_device(handle);
    // One that is in use says more than one that cannot be probed.
    auto busy = std::ranges::find_if(
        users, [](const SectorUser &user) { return is_busy_error(user.error); });
    if (busy == users.end())
        busy = std::ranges::find_if(users, [](const SectorUser &user) { return user.error != 0; });
    if (busy == users.end())
        return result;
    device = busy->path;
    return {.error = DiskError::partition_in_use, .system_error = busy->error};
}

std::vector<FileId> disk_files()
{
    std::vector<FileId> files;
    auto add = [&files](const FileId &id) {
        if (id.known)
            files.push_back(id);
    };
    if (device_map_in_use()) {
        add(device_map_file());
        for (unsigned n = 0; n < drives.size(); ++n)
            if (const MappedDrive *mapped = mapped_drive(static_cast<DriveNo>(n)))
                add(file_id_of(mapped->path.c_str()));
    }
    for (const std::unique_ptr<Drive> &d : drives) {
        if (!d || !d->info.opened)
            continue;
        add(d->file);
        add(d->backing);
    }
    return files;
}

DriveDescription describe_drive(DriveNo drive)
{
    Drive &d = resolve(drive);
    DeviceDescription description;
    // an image opened before has no vendor or model to ask for
    if (!d.info.opened || !d.info.image) {
        DiskResult result;
        DeviceHandle device = open_drive(d, DeviceAccess::read, result);
        if (device == NO_DEVICE)
            return {};
        description = describe_device(device, d.info.path.c_str());
        close_device(device);
    }
    return {.image = d.info.image,
            .vendor = description.vendor,
            .model = description.model,
            .bytes = d.bytes,
            .bytes_known = d.info.size_known};
}
