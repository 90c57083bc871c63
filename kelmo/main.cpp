// kelmo: lists a drive's partition table, backs its MBR up to a file, writes
// it back from a file after a confirmation, and installs boot code while the
// partition table on the disk stays as it is.
#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/partitions.h"
#include "cli/prompt.h"
#include "cli/save.h"
#include "device/raw_device.h"
#include "device/sector_io.h"
#include "files/error_text.h"
#include "files/input_file.h"
#include "files/interrupts.h"
#include "files/type_name_file.h"
#include "listing.h"
#include "mbr/gpt.h"
#include "mbr/mbr.h"
#include "mbr/partition_types.h"
#include "mbr/type_names.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace
{

constexpr const char *TITLE = "[tarvo's MBR utility] ";
constexpr const char *REVISION = "$Revision: 1.4 $";
constexpr const char *SYNTAX[] = {
    "syntax: %s [-b file|-w file|-i file] [DriveNo]\n",
    "        DriveNo: BIOS drive No. in Hex. 1st floppy=0, default=HD1=80\n"
    "        -b file: Backup your MBR to file\n"
    "        -w file: Write your MBR from backup file\n"
    "        -i file: Install your bootcode in file without\n"
    "                 changing your partition table info\n",
};

enum class Action { list, backup, write, install };

struct Request {
    Action action = Action::list;
    std::uint32_t drive = DEFAULT_DRIVE;
    std::string file_name;
};

// Ends the run through usage() at the first argument it refuses.
Request read_arguments(int argc, char **argv)
{
    Request request;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] == '-') {
            if (i + 1 >= argc)
                usage();
            switch (arg[1]) {
            case 'b':
                request.action = Action::backup;
                break;
            case 'w':
                request.action = Action::write;
                break;
            case 'i':
                request.action = Action::install;
                break;
            default:
                usage();
            }
            request.file_name = argv[++i];
        } else {
            if (arg[0] < '0' || arg[0] > '9')
                usage();
            read_drive_argument(arg, request.drive);
        }
    }
    return request;
}

int list_partitions(const Request &request)
{
    load_type_name_file(device_root());
    Sector mbr{};
    if (!report_disk(request.drive, read_mbr(mbr, drive_of(request.drive)))) {
        std::fputs("Cannot read MBR.\n", stderr);
        return EXIT_DISK_FAILED;
    }
    DrivePartitions partitions = read_drive_partitions(request.drive, mbr, true);
    if (partitions.gpt && is_hybrid_mbr(mbr))
        std::fprintf(stderr,
                     "*Warning: Drive %02X holds a hybrid MBR: its other entries mirror part of "
                     "its GUID partition table.\n",
                     static_cast<unsigned>(request.drive));
    print_partition_table(mbr, request.drive, partitions);
    return 0;
}

int backup_mbr(const Request &request)
{
    auto read = [&request](SectorSpan mbr) {
        if (!report_disk(request.drive, read_mbr(mbr, drive_of(request.drive))))
            return -1;
        if (read_drive_partitions(request.drive, mbr, false).gpt)
            std::fprintf(stderr,
                         "*Warning: Drive %02X holds a GUID partition table; this file keeps only "
                         "its protective MBR.\n",
                         static_cast<unsigned>(request.drive));
        return 0;
    };
    return pull_sector(request.file_name, read, "Cannot read MBR\n",
                       formatted("MBR on drive %02X saved to %s successfully (%d bytes).\n",
                                 static_cast<unsigned>(request.drive), request.file_name.c_str(),
                                 static_cast<int>(SAVED_SECTOR_SIZE)));
}

// Reads the drive's whole logical sector 0 (empty when it cannot be read)
// and the file's first bytes over the drive's MBR. The file is opened before
// the drive is touched. Bytes that neither the drive nor the file gave must
// never reach the disk: covered is how many leading bytes will be written.
// A failed read is explained before anything is asked or written.
int read_drive_and_file(const Request &request, SectorSpan mbr,
                        std::vector<std::uint8_t> &drive_sector, std::size_t covered, long &n)
{
    std::FILE *file = nullptr;
    if (open_file_to_read(request.file_name.c_str(), file) != FileStatus::ok) {
        std::fprintf(stderr, "%s: %s\n", request.file_name.c_str(), error_text(errno).c_str());
        return EXIT_FILE_FAILED;
    }
    DiskResult read = read_logical_sector_zero(drive_sector, drive_of(request.drive));
    if (disk_ok(read))
        std::copy_n(drive_sector.begin(), mbr.size(), mbr.begin());
    else
        drive_sector.clear();
    n = static_cast<long>(std::fread(mbr.data(), 1, mbr.size(), file));
    if (std::ferror(file) != 0) {
        std::fprintf(stderr, "%s: %s\n", request.file_name.c_str(), error_text(errno).c_str());
        std::fclose(file);
        return EXIT_FILE_FAILED;
    }
    std::fclose(file);
    report_disk(request.drive, read);
    if (!disk_ok(read) && static_cast<std::size_t>(n) < covered) {
        std::fputs("Cannot read MBR\n", stderr);
        return EXIT_DISK_FAILED;
    }
    return 0;
}

// A write to the disk, its read-back, the re-read of the table and what the
// run says of them are seen through before an interrupt ends the run: what
// was said is flushed, then interrupts that came meanwhile take effect.
int seen_through(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    release_interrupts();
    return status;
}

// What a new table does to the drive, said before the question: its disk
// signature, its GUID partition table, partitions past its end, and a disk
// whose partitions are in use.
void warn_before_write(const Request &request, ConstSectorSpan mbr,
                       const std::vector<std::uint8_t> &before)
{
    auto value = static_cast<unsigned>(request.drive);
    ConstSectorSpan old(before.data(), SAVED_SECTOR_SIZE);
    if (disk_signature(mbr) != disk_signature(old))
        std::fprintf(stderr, "* This changes the disk signature of drive %02X from %08X to %08X.\n",
                     value, static_cast<unsigned>(disk_signature(old)),
                     static_cast<unsigned>(disk_signature(mbr)));
    // Read also for a kept table: a damaged primary copy is said either way.
    bool holds_gpt = read_drive_partitions(request.drive, old, false).gpt.has_value();
    // The rest is about a new table: a file that keeps the drive's has none.
    if (same_partition_table(mbr, before))
        return;
    bool protective = has_protective_entry(mbr);
    if (holds_gpt && !protective)
        std::fprintf(stderr,
                     "*Warning: Drive %02X holds a GUID partition table; after this write it also "
                     "holds a different MBR table, and tools will disagree about its "
                     "partitions.\n",
                     value);
    if (protective && !holds_gpt)
        std::fprintf(stderr,
                     "*Warning: The new table of drive %02X protects a GUID partition table that "
                     "the drive does not hold.\n",
                     value);
    if (std::optional<std::uint64_t> sectors = drive_sector_count(drive_of(request.drive))) {
        for (std::uint8_t i = 0; i < PT_ENTRY_COUNT; ++i) {
            std::uint64_t end =
                std::uint64_t{pt_long(mbr, i, PT_FirstSector)} + pt_long(mbr, i, PT_TotalSector);
            if (entry_holds_space(mbr, i) && end > *sectors)
                std::fprintf(stderr,
                             "*Warning: Partition %d of the new table ends past the end of drive "
                             "%02X (%llu sectors).\n",
                             i, value, static_cast<unsigned long long>(*sectors));
        }
    }
    bool in_use = false;
    if (disk_ok(drive_in_use(drive_of(request.drive), in_use)) && in_use)
        std::fprintf(stderr,
                     "*Warning: Drive %02X is in use; the system will keep its old partition "
                     "table until it restarts.\n",
                     value);
}

int write_mbr_from_file(const Request &request)
{
    Sector mbr{};
    std::vector<std::uint8_t> before;
    long n = 0;
    if (int status = read_drive_and_file(request, mbr, before, SAVED_SECTOR_SIZE, n); status != 0)
        return status;
    if (n != 0 && mbr_signature_ok(mbr))
        std::fputs("Writing MBR can damage your partition table.\n", stderr);
    else
        std::fprintf(stderr, "The file loaded (%ld bytes) seems corrupted.\n", n);
    if (!before.empty()) {
        print_drive_identity(request.drive);
        std::fprintf(stderr,
                     same_partition_table(mbr, before)
                         ? "* The partition table of drive %02X stays as it is.\n"
                         : "* This replaces the partition table of drive %02X.\n",
                     static_cast<unsigned>(request.drive));
        warn_before_write(request, mbr, before);
    }
    if (!ask_yes_no()) {
        std::puts("MBR not written");
        return 0;
    }
    // The answer may come long after the question: the MBR must still be the one shown.
    hold_interrupts();
    MbrWrite write = write_mbr(mbr, drive_of(request.drive), before);
    if (write.result.error == DiskError::changed) {
        std::fprintf(stderr,
                     "*Warning: The MBR of drive %02X changed while waiting for the answer; "
                     "nothing written.\n",
                     static_cast<unsigned>(request.drive));
        return seen_through(EXIT_DISK_FAILED);
    }
    if (!report_disk(request.drive, write.result)) {
        std::fputs("Cannot write MBR\n", stderr);
        return seen_through(EXIT_DISK_FAILED);
    }
    std::printf("MBR from %s wrote to %02X sucessfully\n", request.file_name.c_str(),
                static_cast<unsigned>(request.drive));
    std::fflush(stdout);
    report_table_view(request.drive, write);
    return seen_through(0);
}

// What the drive read before the write says of the install.
void warn_before_install(const Request &request, ConstSectorSpan mbr,
                         const std::vector<std::uint8_t> &drive_sector, long n)
{
    if (drive_sector.empty())
        return;
    auto value = static_cast<unsigned>(request.drive);
    ConstSectorSpan drive(drive_sector.data(), SAVED_SECTOR_SIZE);
    std::uint32_t kept = disk_signature(drive);
    if (kept != 0 && n >= static_cast<long>(DISK_SIGNATURE_OFFSET + DISK_SIGNATURE_SIZE) &&
        disk_signature(mbr) != kept)
        std::fprintf(stderr, "* Drive %02X keeps its disk signature %08X.\n", value,
                     static_cast<unsigned>(kept));
    if (!mbr_signature_ok(drive))
        std::fprintf(stderr,
                     "*Warning: Drive %02X has no boot signature (55 AA); the BIOS will not start "
                     "this boot code.\n",
                     value);
}

int install_from_file(const Request &request)
{
    Sector mbr{};
    std::vector<std::uint8_t> drive_sector;
    long n = 0;
    if (int status = read_drive_and_file(request, mbr, drive_sector, BOOTCODE_SIZE, n); status != 0)
        return status;
    std::size_t written = 0;
    if (n != 0) {
        print_drive_identity(request.drive);
        warn_before_install(request, mbr, drive_sector, n);
        hold_interrupts();
        // the partition table, the signature and a disk signature the drive
        // has go back to the disk exactly as they were read
        if (!report_disk(request.drive,
                         write_boot_code(mbr, drive_of(request.drive), written).result)) {
            std::fputs("Cannot install bootcode\n", stderr);
            return seen_through(EXIT_DISK_FAILED);
        }
    }
    std::printf("Bootcode (%ld bytes) from %s installed to %02X sucessfully [%ld bytes written]\n",
                n, request.file_name.c_str(), static_cast<unsigned>(request.drive),
                std::min(n, static_cast<long>(written)));
    return seen_through(0);
}

int run(int argc, char **argv)
{
    Request request = read_arguments(argc, argv);
    if (int status = use_device_map(); status != 0)
        return status;
    switch (request.action) {
    case Action::list:
        return list_partitions(request);
    case Action::backup:
        return backup_mbr(request);
    case Action::write:
        return write_mbr_from_file(request);
    case Action::install:
        return install_from_file(request);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return run_tool({"kelmo", TITLE, REVISION, SYNTAX}, argc, argv, run);
}
