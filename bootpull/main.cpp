// bootpull: saves the boot sector of one primary partition to a file, named
// after the partition's type when the type-name file knows it.
#include "cli/disk_report.h"
#include "cli/frame.h"
#include "cli/save.h"
#include "device/raw_device.h"
#include "device/sector_io.h"
#include "files/plain_names.h"
#include "files/type_name_file.h"
#include "mbr/mbr.h"
#include "mbr/type_names.h"

#include <cstdio>
#include <limits>
#include <string>

namespace
{

constexpr const char *TITLE = "[tarvo's MBR utility: Bootpull] ";
constexpr const char *REVISION = "$Revision: 1.2 $";
constexpr const char *SYNTAX[] = {
    "syntax: %s Partition(1..4) [DriveNo [file=abs.sec]]\n",
    "        DriveNo: BIOS drive No. in Hex. 1st floppy=0, default=HD1=80\n",
    "        You may also get 'kelmo.os' to generate default file names\n"
    "        according to your file system type.\n"
    "\n"
    "Intro:  This program reads specified partition boot sector and then\n"
    "        save it to a (specified) file. You may copy the file to your \n"
    "        root directory (eg: C:\\), edit NTLDR's boot.ini by adding\n"
    "        entries like this:\n"
    "        C:\\FreeBSD.sec=\"FreeBSD 4.7 Release\"\n",
};

int read_partition_number(const char *text)
{
    Scanned<std::int64_t> number =
        scan_decimal(text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (number.status == ScanStatus::out_of_range)
        refuse_number(text);
    int partition = number.status == ScanStatus::number ? static_cast<int>(number.value) : 0;
    std::fprintf(stderr, "* Using partition #%d.\n", partition);
    if (partition < 1 || partition > 4) {
        std::fprintf(stderr, "Invalid partition number(1..4): %s\n", text);
        usage();
    }
    return partition;
}

// Names the output after the partition's type, when the type has a name.
void name_after_type(std::uint8_t system, bool automatic, std::string &file_name)
{
    const std::string &type = type_names[system].name;
    if (type.empty())
        return;
    std::fprintf(stderr, "* Found system id: '%s'", type.c_str());
    // A type-name file must never send the output outside the current directory,
    // to a device or to a name too long for a file.
    bool usable = is_plain_file_name(type) && is_plain_file_name(type + ".sec");
    if (automatic && usable) {
        file_name = type + ".sec";
        std::fprintf(stderr, ", use as filename: '%s'.", file_name.c_str());
    }
    std::fputs("\n", stderr);
    if (automatic && !usable)
        std::fprintf(stderr, "*Warning: Type name '%s' is not a plain file name; using '%s'.\n",
                     type.c_str(), file_name.c_str());
}

int run(int argc, char **argv)
{
    if (argc < 2 || argc > 4)
        usage();

    std::string file_name = DEFAULT_OUTPUT_NAME;
    bool automatic = true;
    std::uint32_t drive = DEFAULT_DRIVE;
    if (argc == 4) {
        file_name = argv[3];
        std::fprintf(stderr, "* Using filename '%s'.\n", file_name.c_str());
        automatic = false;
    }
    if (argc >= 3)
        read_drive_argument(argv[2], drive);
    if (is_help_request(argv[1]))
        usage();
    auto entry = static_cast<std::uint8_t>(read_partition_number(argv[1]) - 1);

    if (int status = use_device_map(); status != 0)
        return status;
    load_type_name_file(device_root());

    Sector mbr{};
    if (!report_disk(drive, read_sector(mbr, 0, drive_of(drive)))) {
        std::fputs("Cannot read MBR!\n", stderr);
        return EXIT_DISK_FAILED;
    }
    name_after_type(pt_byte(mbr, entry, PT_System), automatic, file_name);
    std::uint32_t first = pt_long(mbr, entry, PT_FirstSector);

    auto read = [first, drive](SectorSpan boot_sector) {
        std::fprintf(stderr, "Reading: sector d#%lu\n", static_cast<unsigned long>(first));
        if (!report_disk(drive, read_sector(boot_sector, first, drive_of(drive))))
            return -1;
        if (boot_sector[511] != 0xAA)
            std::fputs("*Warning: Boot code mark is invalid.\n", stderr);
        return 0;
    };
    return pull_sector(file_name, read, "Cannot read sector!\n",
                       formatted("Sector #%lu on drive %02X saved to %s successfully (%d bytes).\n",
                                 static_cast<unsigned long>(first), static_cast<unsigned>(drive),
                                 file_name.c_str(), static_cast<int>(SAVED_SECTOR_SIZE)));
}

} // namespace

int main(int argc, char **argv)
{
    return run_tool({"bootpull", TITLE, REVISION, SYNTAX}, argc, argv, run);
}
