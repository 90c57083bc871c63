// Prints what the boot-record layer reads from an image file, one fact a
// line, for check_boot_records.py to hold against the tools that made it.
// usage: boot_dump IMAGE [--disk] [--start N] [--ebr N] [--sector-size N]
//   --disk     the image is a whole disk: sector 0 is the MBR
//   --sector-size N  the sector size never_overwritten judges by (512)
//   --start N  check the hidden sectors against partition start N
//   --ebr N    and against the start relative to the EBR at sector N
#include "mbr/boot_record.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>
#include <vector>

namespace
{

// The checks' values in enum order.
constexpr const char *BACKUP_WORDS[] = {"n/a", "same", "differs", "cannot-tell"};
constexpr const char *NEXT_STAGE_WORDS[] = {"n/a", "ok", "past-end", "not-diskboot"};
constexpr const char *HIDDEN_WORDS[] = {"n/a", "matches", "matches-ebr", "differs"};

// Picks the word of an enum value by its number, so the enum must count from 0 in the table's
// order. The parameter is a reference to an array of exactly four words, and a table of another
// length does not compile.
template <typename E>
const char *word(const char *const (&words)[4], E value)
{
    return words[static_cast<std::size_t>(value)];
}

// Returns the bytes that could be read, which may be fewer than asked: in an image of 1000 bytes,
// 512 bytes at 512 come back as 488. A failed seek gives an empty vector, so callers judge by the
// size.
std::vector<std::uint8_t> read_at(std::FILE *f, std::uint64_t at, std::size_t size)
{
    std::vector<std::uint8_t> out(size);
    if (fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0)
        return {};
    out.resize(std::fread(out.data(), 1, size, f));
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    bool disk = false;
    // -1 stands for an option not given: without a start the hidden line is left out, and without
    // an EBR the check gets none.
    long long start = -1;
    long long ebr = -1;
    long long sector_size = 512;
    const char *path = nullptr;
    // An option with a value takes the next word too. Any word not matched here is the image's
    // path, and a later one replaces an earlier one.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--disk") == 0)
            disk = true;
        else if (std::strcmp(argv[i], "--start") == 0 && i + 1 < argc)
            start = std::atoll(argv[++i]);
        else if (std::strcmp(argv[i], "--ebr") == 0 && i + 1 < argc)
            ebr = std::atoll(argv[++i]);
        else if (std::strcmp(argv[i], "--sector-size") == 0 && i + 1 < argc)
            sector_size = std::atoll(argv[++i]);
        else
            path = argv[i];
    }
    // No path and a file that does not open end the same way, with the usage and status 2. The
    // seek to the end is what lets ftello give the size below.
    std::FILE *image = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (image == nullptr || fseeko(image, 0, SEEK_END) != 0) {
        std::fprintf(stderr,
                     "usage: boot_dump IMAGE [--disk] [--start N] [--ebr N] [--sector-size N]\n");
        return 2;
    }
    // Taken before the first read_at, which moves the file position.
    const auto image_size = static_cast<std::uint64_t>(ftello(image));
    const std::vector<std::uint8_t> first = read_at(image, 0, BOOT_RECORD_READ_SIZE);
    // An image shorter than the full read is reported as ending early, so the reader can tell a
    // short image from a short read.
    const BootRecord record =
        read_boot_record(first, {.place = disk ? Place::disk_start : Place::anywhere,
                                 .ends_early = first.size() < BOOT_RECORD_READ_SIZE});
    std::printf("name: %s\n", contents_name(record.contents));
    std::printf("id: %s\n", contents_id(record.contents));
    std::printf("short: %s\n", contents_short_name(record.contents));
    std::printf("contents: %s\n", contents_text(record).c_str());
    std::printf("label: %s\n", record.label.c_str());
    std::printf("serial: %s\n", record.serial.c_str());
    std::printf("code: %s\n", boot_code_text(record.code).c_str());
    std::printf("code-id: %s\n", boot_code_id(record.code.id));
    std::printf("never-written: %d\n",
                never_overwritten(record, static_cast<std::uint32_t>(sector_size)) ? 1 : 0);
    // The same start cut to one sector at most, to print what is recognised when only that sector
    // is at hand. The min keeps the span inside an image shorter than 512 bytes.
    const std::span<const std::uint8_t> sector(first.data(),
                                               std::min(first.size(), SAVED_SECTOR_SIZE));
    std::printf("holds: %s\n", sector_holds_text(read_boot_record(sector)).c_str());
    if (record.code.continues_in != nullptr)
        std::printf("continues: %s\n", record.code.continues_in);
    if (!record.bpb.oem.empty())
        std::printf("oem: %s\n", record.bpb.oem.c_str());
    // Printed only for a record that has a place for a backup. The copy comes back short or empty
    // when that place lies past the image's end, and check_backup is given it as it is.
    if (const std::optional<BackupPlace> place = backup_place(record)) {
        const std::vector<std::uint8_t> copy =
            read_at(image, place->byte_offset, place->sector_size);
        std::printf("backup: %llu %llu %s\n", static_cast<unsigned long long>(place->byte_offset),
                    static_cast<unsigned long long>(place->fs_sector),
                    word(BACKUP_WORDS, check_backup(record, first, copy)));
    }
    // Whole sectors only, a remainder is dropped: 1300 bytes make 2 sectors, and the last one is
    // read at byte 512. The test for 0 keeps sectors - 1 from wrapping in an empty image.
    const std::uint64_t sectors = image_size / SAVED_SECTOR_SIZE;
    const std::vector<std::uint8_t> last =
        sectors != 0 ? read_at(image, (sectors - 1) * SAVED_SECTOR_SIZE, SAVED_SECTOR_SIZE)
                     : std::vector<std::uint8_t>{};
    // Searches from the image's start and its last sector, without the record read above. It
    // counts in sectors of 512 whatever --sector-size says.
    if (const std::optional<IntactCopy> copy = intact_backup_copy(
            {.start = first, .last_sector = last, .sectors = sectors, .sector_size = 512}))
        std::printf("intact: %llu %s\n", static_cast<unsigned long long>(copy->fs_sector),
                    contents_text(copy->record).c_str());
    if (start >= 0)
        std::printf(
            "hidden: %s\n",
            word(HIDDEN_WORDS, check_hidden_sectors(record, static_cast<std::uint64_t>(start),
                                                    ebr >= 0 ? std::optional<std::uint64_t>(ebr)
                                                             : std::nullopt)));
    if (record.code.id == BootCodeId::grub2) {
        std::vector<std::uint8_t> next;
        // A next stage past the image is not read; next stays empty, and the check also gets the
        // sector count to judge the place by.
        if (record.code.next_stage_lba < sectors)
            next =
                read_at(image, record.code.next_stage_lba * SAVED_SECTOR_SIZE, SAVED_SECTOR_SIZE);
        std::printf("next-stage: %s\n",
                    word(NEXT_STAGE_WORDS, check_next_stage(record.code, sectors, next)));
    }
    // The span needs a full sector behind it, so a shorter image gets no flags line.
    if (disk && first.size() >= SAVED_SECTOR_SIZE) {
        const BootFlags flags =
            check_boot_flags(ConstSectorSpan(first.data(), SAVED_SECTOR_SIZE), record.code);
        std::printf("flags: active=%u odd=%u problem=%d\n", flags.active, flags.odd_mask,
                    flags.active_problem ? 1 : 0);
    }
    std::fclose(image);
    return 0;
}
