// Prints what the format layer reads from a disk image file, one fact a line,
// for check_images.py to hold against sfdisk, partx and sgdisk.
// usage: format_dump IMAGE [SAVED_SECTOR_SIZE]
#include "mbr/gpt.h"
#include "mbr/linux_view.h"
#include "mbr/logical.h"
#include "mbr/mbr.h"
#include "mbr/subpartitions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

namespace
{

// Prints the partitions, GPT and combined system view found in a disk image as lines of plain
// text. main opens the image, sets the three globals below and reads sector 0, then runs the MBR,
// GPT and system dumps in that order. The globals are shared state: read_at depends on them and is
// handed to the parsing functions as their way to reach the disk, so they must be set before the
// first parse. The GPT is read once, and its table serves both the GPT dump and the system view.
std::FILE *image = nullptr;
std::uint64_t sector_size = SAVED_SECTOR_SIZE;
std::uint64_t disk_sectors = 0;

bool read_at(std::uint64_t sector, std::span<std::uint8_t> out)
{
    // The order matters: sector must be below disk_sectors before the subtraction, which would
    // otherwise wrap. With 100 sectors of 512 bytes, a read at sector 99 may ask for at most 512
    // bytes and one at sector 100 fails. A short fread counts as failure too.
    return sector < disk_sectors && out.size() <= (disk_sectors - sector) * sector_size &&
           fseeko(image, static_cast<off_t>(sector * sector_size), SEEK_SET) == 0 &&
           std::fread(out.data(), 1, out.size(), image) == out.size();
}

void dump_mbr_partitions(ConstSectorSpan mbr)
{
    // Declared outside the chain loop, so the numbers run on from one chain to the next instead of
    // starting again.
    int number = FIRST_LOGICAL_NUMBER;
    const MbrPartitions found = read_mbr_partitions(mbr, sector_size, read_at);
    for (const LogicalChain &chain : found.chains) {
        for (const LogicalPartition &p : chain.partitions)
            std::printf("logical %d start=%llu size=%u type=%x ebr=%llu entry=%u\n", number++,
                        static_cast<unsigned long long>(p.first_sector), p.size, p.entry[4],
                        static_cast<unsigned long long>(p.ebr_sector),
                        static_cast<unsigned>(p.ebr_entry));
        // Printed after the partitions of the same chain, so those found before the break are
        // still reported.
        if (chain.broken_at)
            std::printf("broken %llu\n", static_cast<unsigned long long>(*chain.broken_at));
    }
    for (const SliceLabel &label : found.labels)
        for (const Subpartition &p : label.partitions)
            std::printf("sub %d start=%llu size=%llu type=%x label='%s' slice=%u slot=%u\n",
                        p.number, static_cast<unsigned long long>(p.start),
                        static_cast<unsigned long long>(p.size), static_cast<unsigned>(p.type),
                        label_title(label.kind), label.mbr_entry + 1u,
                        static_cast<unsigned>(p.slot));
}

void dump_system_view(ConstSectorSpan mbr, const GptTable *gpt)
{
    for (const SystemPartition &p : system_partitions(mbr, sector_size, read_at, gpt, disk_sectors))
        std::printf("system %d start=%llu size=%llu\n", p.number,
                    static_cast<unsigned long long>(p.start),
                    static_cast<unsigned long long>(p.size));
}

void dump_gpt(ConstSectorSpan mbr, const GptTable &table)
{
    std::printf("protective %d hybrid %d\n", has_protective_entry(mbr) ? 1 : 0,
                is_hybrid_mbr(mbr) ? 1 : 0);
    std::printf("gpt %s primary=%d backup=%d\n",
                !table.copy                       ? "none"
                : *table.copy == GptCopy::primary ? "primary"
                                                  : "backup",
                static_cast<int>(table.primary),
                table.backup ? static_cast<int>(*table.backup) : -1);
    // Without a chosen copy there is no header to print, so the output ends after the status line.
    if (!table.copy)
        return;
    const GptHeader &h = table.header;
    std::printf("disk %s first=%llu last=%llu entries=%u array=%llu\n",
                guid_text(h.disk_guid).c_str(), static_cast<unsigned long long>(h.first_usable_lba),
                static_cast<unsigned long long>(h.last_usable_lba), h.entry_count,
                static_cast<unsigned long long>(h.array_lba));
    for (std::uint32_t i = 0; i < h.entry_count; ++i) {
        const GptEntry e = gpt_entry(h, table.array, i);
        if (!gpt_entry_used(e))
            continue;
        // The index i counts from 0 over used and unused entries alike, so printed numbers can
        // have gaps: used entries 0 and 2 print as 1 and 3.
        std::printf("entry %u first=%llu last=%llu type=%s unique=%s attributes=%016llX "
                    "name='%s'\n",
                    i + 1, static_cast<unsigned long long>(e.first_lba),
                    static_cast<unsigned long long>(e.last_lba), guid_text(e.type_guid).c_str(),
                    guid_text(e.unique_guid).c_str(), static_cast<unsigned long long>(e.attributes),
                    gpt_name_utf8(e.name).c_str());
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: format_dump IMAGE [SAVED_SECTOR_SIZE]\n");
        return 2;
    }
    if (argc == 3)
        sector_size = std::strtoull(argv[2], nullptr, 10);
    image = std::fopen(argv[1], "rb");
    if (image == nullptr || !is_valid_sector_size(sector_size) || fseeko(image, 0, SEEK_END) != 0) {
        std::fprintf(stderr, "format_dump: cannot take %s\n", argv[1]);
        return 2;
    }
    // The position is still at the end from the fseeko above, so ftello gives the file size. A
    // partial last sector is dropped: 1300 bytes at 512 make 2 sectors.
    disk_sectors = static_cast<std::uint64_t>(ftello(image)) / sector_size;
    std::vector<std::uint8_t> first(sector_size);
    if (!read_at(0, first)) {
        std::fprintf(stderr, "format_dump: cannot read sector 0 of %s\n", argv[1]);
        return 2;
    }
    // The read covers a whole sector of the chosen size, but the MBR functions take only its first
    // mbr.size() bytes.
    Sector mbr{};
    std::copy_n(first.begin(), mbr.size(), mbr.begin());
    dump_mbr_partitions(mbr);
    const GptTable table = read_gpt(read_at, disk_sectors, sector_size);
    dump_gpt(mbr, table);
    dump_system_view(mbr, &table);
    std::fclose(image);
    return 0;
}
