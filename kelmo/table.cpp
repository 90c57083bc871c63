// kelmo --table: a line for the drive and a row for each partition, as
// fdisk -l shows them, numbered as bootpull takes them.
#include "actions.h"
#include "listing.h"
#include "views.h"

#include "cli/disk_report.h"
#include "cli/frame.h"
#include "device/sector_io.h"
#include "mbr/guid.h"
#include "mbr/mbr.h"
#include "mbr/text.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace
{

// The values index a Row, so the heading row in show_table and the list in partition_row must keep
// this order. NAME has to stay last before COLUMNS: show_table drops that column by printing only
// the first NAME columns.
enum Column { NUMBER, BOOT, START, END, SECTORS, SIZE, ID, TYPE, HOLDS, NAME, COLUMNS };
using Row = std::array<std::string, COLUMNS>;

bool right_aligned(std::size_t column)
{
    return column == NUMBER || column == START || column == END || column == SECTORS ||
           column == SIZE;
}

// "Drive 80: disk.img, 64.0 MiB, 131072 sectors of 512 bytes, disk signature 0E0E0E0E, MBR"
void print_drive_line(std::uint32_t drive_number, const ListedDrive &drive)
{
    const DriveInfo *info = drive_info(drive_of(drive_number));
    // The text for a drive whose size is not known; the sector size is told either way. With a
    // known size, 131072 sectors of 512 bytes make 67108864 bytes, shown as 64.0 MiB.
    std::string size = "size unknown, " + std::to_string(info->sector_size) + "-byte sectors";
    if (info->size_known)
        size = binary_size_text(info->sector_count * info->sector_size) + ", " +
               std::to_string(info->sector_count) + " sectors of " +
               std::to_string(info->sector_size) + " bytes";
    std::string table = "MBR";
    if (drive.partitions.gpt)
        table = "GPT, disk GUID " + guid_text(drive.partitions.gpt->header.disk_guid);
    std::printf("Drive %02X: %s, %s, disk signature %08X, %s\n",
                static_cast<unsigned>(drive_number), escaped_name(info->path).c_str(), size.c_str(),
                static_cast<unsigned>(disk_signature(drive.mbr)), table.c_str());
}

// The size is tested by division, before multiplying: with 512-byte sectors anything above 2^55 -
// 1 sectors is shown as the largest 64-bit number of bytes instead of wrapping to a small one. A
// partition without a last sector gets "-" as its end.
Row partition_row(const NumberedPartition &p, const PartitionHolds &holds,
                  std::uint32_t sector_size)
{
    std::optional<std::uint64_t> last = last_sector(p);
    // A damaged GPT entry may claim more bytes than a number holds.
    std::uint64_t bytes = p.sectors > std::numeric_limits<std::uint64_t>::max() / sector_size
                              ? std::numeric_limits<std::uint64_t>::max()
                              : p.sectors * sector_size;
    return {std::to_string(p.number),  is_active(p) ? "*" : "",
            std::to_string(p.first),   last ? std::to_string(*last) : "-",
            std::to_string(p.sectors), binary_size_text(bytes),
            partition_type_id(p),      escaped_text(p.type),
            holds_column(holds),       partition_name(p)};
}

// Columns a text takes on a terminal: its characters (escaped text is valid UTF-8).
std::size_t text_columns(const std::string &text)
{
    // Counts the bytes that don't continue a UTF-8 character, those not of the form 10xxxxxx. An e
    // with an acute accent is the bytes C3 A9; only C3 counts, so it takes one column.
    return static_cast<std::size_t>(std::ranges::count_if(
        text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void print_row(const Row &row, const std::array<std::size_t, COLUMNS> &widths, std::size_t columns)
{
    std::string line;
    for (std::size_t i = 0; i < columns; ++i) {
        if (i != 0)
            line += ' ';
        // Padding is worked out in characters, as a printf width would count bytes. The width must
        // be no less than the text, or this unsigned subtraction wraps; show_table takes the
        // widths from the same rows it prints.
        std::size_t pad = widths[i] - text_columns(row[i]);
        if (right_aligned(i))
            line.append(pad, ' ');
        line += row[i];
        if (!right_aligned(i))
            line.append(pad, ' ');
    }
    // Removes the padding after the last text. On a line of spaces alone find_last_not_of gives
    // npos, npos + 1 is 0, and the line becomes empty.
    line.erase(line.find_last_not_of(' ') + 1);
    std::printf("%s\n", line.c_str());
}

} // namespace

int show_table(const Request &request)
{
    ListedDrive drive;
    if (int status = read_listed_drive(request.drive, drive); status != 0)
        return status;
    // Without a valid signature there is no table to show; the message goes to standard error and
    // the status is still 0.
    if (!mbr_signature_ok(drive.mbr)) {
        std::fputs("Illegal MBR.\n", stderr);
        return 0;
    }
    const DriveInfo *info = drive_info(drive_of(request.drive));
    // The headings are the first row, so they count towards the widths like any other. All rows
    // are gathered before the first is printed, because a later one may widen a column.
    std::vector<Row> rows{
        {"Number", "Boot", "Start", "End", "Sectors", "Size", "Id", "Type", "Holds", "Name"}};
    judge_partitions(request.drive, shown_partitions(drive),
                     [&](const NumberedPartition &p, const PartitionHolds &holds) {
                         rows.push_back(partition_row(p, holds, info->sector_size));
                         return true;
                     });
    // The name column only where a row has a name.
    std::size_t columns = std::ranges::any_of(rows.begin() + 1, rows.end(),
                                              [](const Row &row) { return !row[NAME].empty(); })
                              ? COLUMNS
                              : NAME;
    std::array<std::size_t, COLUMNS> widths{};
    for (const Row &row : rows)
        for (std::size_t i = 0; i < COLUMNS; ++i)
            widths[i] = std::max(widths[i], text_columns(row[i]));
    print_drive_line(request.drive, drive);
    for (const Row &row : rows)
        print_row(row, widths, columns);
    return 0;
}
