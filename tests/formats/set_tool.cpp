// Runs the formats of a boot-record set and of its repairs on image files,
// for check_sets.py to hold against tar, bsdtar, 7z, sgdisk and the mkfs
// tools. Image files only: it opens what it is named, never a device.
//   set_tool tar-write ARCHIVE NAME=FILE...   an archive of the files, in order
//   set_tool tar-list ARCHIVE                 "NAME SIZE DATA-OFFSET" a member, then "fault: N"
//   set_tool gpt-rebuild IMAGE primary|backup SECTOR-SIZE
//                                             rebuilds that half from the other, in place
//   set_tool copy IMAGE from|to START SECTOR-SIZE [write]
//                                             IMAGE is a partition starting at START
//   set_tool exfat-checksum IMAGE SECTOR-SIZE "main ok|bad" and "backup ok|bad"
//   set_tool plan IMAGE SECTOR-SIZE           "KIND FIRST SECTORS PARTITION MEMBER NAME" a record
#include "mbr/boot_copy.h"
#include "mbr/boot_record_set.h"
#include "mbr/gpt.h"
#include "mbr/logical.h"
#include "mbr/mbr.h"
#include "mbr/partition_types.h"
#include "mbr/ustar.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

// Ends the run with status 2, apart from the 1 of a refused GPT rebuild. As it never returns,
// callers need no return of their own after it.
[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "set_tool: %s\n", what);
    std::exit(2);
}

Bytes read_file(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot read a file");
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const char *path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        fail("cannot write a file");
}

// A view of count sectors from first, or an empty one when they do not all fit; it is never cut
// short. With 1024 bytes and sectors of 512, first 1 and count 1 fit, but count 2 asks 1024 of the
// 512 left. The first test must come first, as it keeps the subtraction from wrapping. The view
// points into image, which must outlive it and keep its size.
std::span<const std::uint8_t> sectors(const Bytes &image, std::uint64_t first, std::uint64_t count,
                                      std::size_t size)
{
    if (first * size > image.size() || count * size > image.size() - first * size)
        return {};
    return std::span<const std::uint8_t>(image).subspan(first * size, count * size);
}

// Builds the whole archive in memory and writes it only after the last member and tar_end, so a
// refused member leaves the named archive untouched.
int tar_write(int argc, char **argv)
{
    Bytes archive;
    for (int i = 3; i < argc; ++i) {
        // Splits at the first equals sign: the file's path may hold more of them, the member's
        // name none.
        const char *equals = std::strchr(argv[i], '=');
        if (equals == nullptr)
            fail("NAME=FILE");
        const Bytes data = read_file(equals + 1);
        if (tar_add(archive, std::string(argv[i], static_cast<std::size_t>(equals - argv[i])), data,
                    1798667383) != TarAddFault::none)
            fail("tar_add refused a member");
    }
    tar_end(archive);
    write_file(argv[2], archive);
    return 0;
}

int tar_list_members(const char *path)
{
    const Bytes archive = read_file(path);
    const TarListing listing = tar_list(archive);
    // A type byte of 0 is the old mark of a regular file and is printed as '0', which keeps a zero
    // byte out of the text. The members found are listed even when the listing ends in a fault.
    for (const TarMember &m : listing.members)
        std::printf("%s %llu %llu %c\n", m.name.c_str(), static_cast<unsigned long long>(m.size),
                    static_cast<unsigned long long>(m.data), m.type == 0 ? '0' : m.type);
    std::printf("fault: %d\n", static_cast<int>(listing.fault));
    return 0;
}

// Rebuilds one half in memory from the other and writes the image once, at the end. A fault of the
// rebuild or of the target returns 1 before anything is changed. Any target but "primary" means
// the backup.
int gpt_rebuild(const char *path, const std::string &target, std::size_t size)
{
    Bytes image = read_file(path);
    const std::uint64_t disk = image.size() / size;
    const GptCopy source = target == "primary" ? GptCopy::backup : GptCopy::primary;
    // The primary header is in sector 1 and the backup in the last one: an image of 1 MiB with
    // sectors of 512 has 2048 of them, so the backup is read at 2047.
    const std::uint64_t lba = source == GptCopy::primary ? 1 : disk - 1;
    const std::span<const std::uint8_t> header = sectors(image, lba, 1, size);
    const GptHeaderCheck check = check_gpt_header(header, lba, disk);
    // The entry array is looked for where the source header says, not at a fixed sector. If that
    // lies outside the image, the rebuild gets an empty span.
    const GptArrayPlace place = gpt_array_place(check.header);
    const GptRebuild rebuilt = rebuild_gpt_half(
        source, header, sectors(image, place.first_lba, place.sectors, size), disk);
    std::printf("rebuild: %d\n", static_cast<int>(rebuilt.fault));
    if (rebuilt.fault != GptRebuildFault::none)
        return 1;
    // The second check looks at what the image now holds where the rebuilt header and array would
    // go, so it must run before the copies below overwrite those sectors.
    const GptRebuildFault now = check_gpt_target(
        rebuilt, sectors(image, rebuilt.header_lba, 1, size),
        sectors(image, rebuilt.array_lba, rebuilt.array.size() / size, size), disk);
    std::printf("target: %d\n", static_cast<int>(now));
    if (now != GptRebuildFault::none)
        return 1;
    std::copy(rebuilt.array.begin(), rebuilt.array.end(),
              image.begin() + static_cast<std::ptrdiff_t>(rebuilt.array_lba * size));
    std::copy(rebuilt.header.begin(), rebuilt.header.end(),
              image.begin() + static_cast<std::ptrdiff_t>(rebuilt.header_lba * size));
    write_file(path, image);
    return 0;
}

// The like of sectors for a place given in bytes: the whole place, or an empty view when it does
// not fit in the image.
std::span<const std::uint8_t> place_bytes(const Bytes &image, const CopyPlace &place)
{
    if (place.offset > image.size() || place.bytes > image.size() - place.offset)
        return {};
    return std::span<const std::uint8_t>(image).subspan(place.offset, place.bytes);
}

// Copies between the boot sector at offset 0 and a copy kept elsewhere in the partition: "from"
// brings the copy to the start, any other direction takes the start to the copy. A fault is
// printed and still gives status 0, so a caller has to read the fault line.
int copy(const char *path, const std::string &direction, std::uint64_t start, std::uint32_t size,
         bool write)
{
    Bytes image = read_file(path);
    // Offsets in the image count from the partition's own first sector; start only tells where it
    // lies on its disk.
    const PartitionPlace partition{start, image.size() / size, size, std::nullopt};
    const std::span<const std::uint8_t> boot_bytes =
        std::span<const std::uint8_t>(image).first(std::min(image.size(), BOOT_RECORD_READ_SIZE));
    const BootRecord boot = read_boot_record(boot_bytes);
    CopyCheck check;
    if (direction == "from") {
        std::vector<CopyRead> reads;
        // Each candidate is handed over with its bytes, empty for one outside the image, and the
        // check settles on one in check.place.
        for (const CopyPlace &place : from_copy_places(boot, boot_bytes, partition))
            reads.push_back({place, place_bytes(image, place)});
        check = check_from_copy(boot, boot_bytes, reads, partition);
    } else {
        const std::optional<CopyPlace> place = to_copy_place(boot, boot_bytes, partition);
        check = check_to_copy(boot, boot_bytes,
                              place ? place_bytes(image, *place) : std::span<const std::uint8_t>{},
                              partition);
    }
    std::printf("fault: %d\n", static_cast<int>(check.fault));
    if (check.fault != CopyFault::none)
        return 0;
    // The place is used only here, after the fault has been ruled out.
    std::printf("copy: %d %llu\n", static_cast<int>(check.place.kind),
                static_cast<unsigned long long>(check.place.fs_sector));
    if (!write)
        return 0;
    // Taken into a buffer of its own, so source and target may overlap. For "from" with a place at
    // 3072 of 512 bytes, bytes 3072 to 3583 are read and go to 0 to 511; the other direction swaps
    // the two.
    const Bytes from(
        image.begin() + static_cast<std::ptrdiff_t>(direction == "from" ? check.place.offset : 0),
        image.begin() + static_cast<std::ptrdiff_t>((direction == "from" ? check.place.offset : 0) +
                                                    check.place.bytes));
    std::copy(from.begin(), from.end(),
              image.begin() +
                  static_cast<std::ptrdiff_t>(direction == "from" ? 0 : check.place.offset));
    write_file(path, image);
    return 0;
}

// An exFAT boot region is 12 sectors, the last of them holding the checksum: the main region is
// sectors 0 to 11, the backup 12 to 23.
int exfat_checksum(const char *path, std::size_t size)
{
    const Bytes image = read_file(path);
    std::printf("main %s\n",
                exfat_checksum_matches(sectors(image, 0, 12, size), size) ? "ok" : "bad");
    std::printf("backup %s\n",
                exfat_checksum_matches(sectors(image, 12, 12, size), size) ? "ok" : "bad");
    return 0;
}

// Fills a SetDisk from the image the way a drive would be read, then prints the records planned
// for it. The order matters: headers first, then the partitions by GPT or MBR, then the gap.
int plan(const char *path, std::uint32_t size)
{
    const Bytes image = read_file(path);
    SetDisk disk;
    disk.sectors = image.size() / size;
    disk.sector_size = size;
    if (image.size() < SAVED_SECTOR_SIZE)
        fail("no sector 0");
    std::copy_n(image.begin(), SAVED_SECTOR_SIZE, disk.mbr.begin());
    // The number of sectors follows from the buffer: 1024 bytes with sectors of 512 ask for two. A
    // run that does not fit in the image fails as a whole, and the buffer is left as it was.
    const LogicalSectorReader read = [&](std::uint64_t first, std::span<std::uint8_t> out) {
        const std::span<const std::uint8_t> from = sectors(image, first, out.size() / size, size);
        if (from.empty())
            return false;
        std::copy(from.begin(), from.end(), out.begin());
        return true;
    };
    // A list keeps its elements in place as it grows, so a start handed to one partition stays put
    // when the next is added. It has to live until the plan is made.
    std::list<Bytes> starts;
    const auto add = [&](int number, std::uint64_t first, std::uint64_t count, std::uint8_t system,
                         std::optional<Guid> type) {
        SetPartition p;
        p.number = number;
        p.first = first;
        p.sectors = count;
        p.system = system;
        p.gpt_type = type;
        // The least of three limits: the size of a full read, the partition, and what is left of
        // the disk. A partition of 8 sectors starting at 2046 of 2048 reads 2 at most.
        const std::uint64_t read_sectors = std::min<std::uint64_t>(
            std::min<std::uint64_t>(BOOT_RECORD_READ_SIZE / size, count), disk.sectors - first);
        const std::span<const std::uint8_t> bytes = sectors(image, first, read_sectors, size);
        starts.emplace_back(bytes.begin(), bytes.end());
        p.start = starts.back();
        p.record = read_boot_record(p.start);
        disk.partitions.push_back(p);
    };
    disk.primary = check_gpt_header(sectors(image, 1, 1, size), 1, disk.sectors);
    // Where the backup header is looked for depends on the primary, which must therefore be
    // checked first.
    disk.backup =
        check_gpt_header(sectors(image, set_backup_header_lba(disk.primary, disk.sectors), 1, size),
                         set_backup_header_lba(disk.primary, disk.sectors), disk.sectors);
    if (set_has_gpt(disk)) {
        const GptTable table = read_gpt(read, disk.sectors, size);
        // When no copy of the table could be used the loop does not run, and the plan has no
        // partitions.
        for (std::uint32_t i = 0; table.copy && i < table.header.entry_count; ++i) {
            const GptEntry e = gpt_entry(table.header, table.array, i);
            // The number is the entry's place in the array, so unused entries leave gaps: with
            // entries 0 and 2 used, the partitions are 1 and 3. The last sector belongs to the
            // partition, hence the + 1: 2048 to 4095 are 2048 sectors.
            if (gpt_entry_used(e))
                add(static_cast<int>(i + 1), e.first_lba, e.last_lba - e.first_lba + 1, 0,
                    e.type_guid);
        }
    } else {
        const ConstSectorSpan mbr(disk.mbr);
        // Only type 0 is skipped, so the entry of an extended partition is added like the others,
        // under its own number from 1.
        for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i)
            if (pt_byte(mbr, i, PT_System) != 0)
                add(i + 1, pt_long(mbr, i, PT_FirstSector), pt_long(mbr, i, PT_TotalSector),
                    pt_byte(mbr, i, PT_System), std::nullopt);
        const EbrReader ebrs = ebr_reader(read, size);
        const std::vector<LogicalChain> chains = walk_ebr_chains(mbr, ebrs);
        // Logical partitions are numbered on without a gap across all chains, whichever primary
        // entries are in use.
        int number = FIRST_LOGICAL_NUMBER;
        for (const LogicalPartition &l : logical_partitions(chains))
            add(number++, l.first_sector, l.size, l.entry[PT_System], std::nullopt);
        for (const LogicalChain &chain : chains)
            disk.ebrs.insert(disk.ebrs.end(), chain.ebrs.begin(), chain.ebrs.end());
    }
    // set_gap is given the disk as filled so far, so this comes after the partitions and EBRs.
    // Without a gap the field is left as it was.
    if (const std::optional<SectorRun> gap = set_gap(disk))
        disk.gap = sectors(image, gap->first, gap->sectors, size);
    for (const SetRecord &r : plan_boot_record_set(disk))
        std::printf("%s %llu %llu %d %s %s\n", record_kind_id(r.kind),
                    static_cast<unsigned long long>(r.first),
                    static_cast<unsigned long long>(r.sectors), r.partition, r.member.c_str(),
                    r.name.c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // A verb counts only with at least one word after it, so argv[2] exists in every branch below.
    const std::string verb = argc > 2 ? argv[1] : "";
    if (verb == "tar-write" && argc >= 3)
        return tar_write(argc, argv);
    if (verb == "tar-list" && argc == 3)
        return tar_list_members(argv[2]);
    if (verb == "gpt-rebuild" && argc == 5)
        return gpt_rebuild(argv[2], argv[3], std::strtoul(argv[4], nullptr, 10));
    // A seventh word of any spelling turns on the write; without it the copy is only checked and
    // reported.
    if (verb == "copy" && (argc == 6 || argc == 7))
        return copy(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10),
                    static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10)), argc == 7);
    if (verb == "exfat-checksum" && argc == 4)
        return exfat_checksum(argv[2], std::strtoul(argv[3], nullptr, 10));
    if (verb == "plan" && argc == 4)
        return plan(argv[2], static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    // Reached by an unknown verb and by a known one with the wrong number of words.
    fail("usage: see the comment at the top of set_tool.cpp");
}
