// What a boot record holds, as the tools say it: beside a save, before a
// write, in the listing and in kelmo's view of a partition's boot sector.
// Texts from the disk (labels) reach the stream escaped.
#pragma once

#include "cli/partitions.h"
#include "device/sector_io.h"
#include "mbr/boot_record.h"
#include "mbr/sector.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// How a partition's first sector is read: as the structure of the tables
// it is (table_at_start), sector 0 the MBR, an extended entry's the first
// extended boot record.
Place place_of(const NumberedPartition &found);

// The bytes every line that names what a sector holds judges from: the
// sector and what follows it, up to BOOT_RECORD_READ_SIZE in one transfer,
// never past `room` sectors from it (a partition's size; none: up to the
// drive's end) nor past the drive's end.
struct JudgedBytes {
    std::vector<std::uint8_t> bytes; // whole logical sectors; empty when they cannot be read
    bool ends_early = false;         // the partition or the drive ends inside the span
};
JudgedBytes read_judged_bytes(const DriveView &view, const SectorRunReader &read,
                              std::uint64_t first, std::optional<std::uint64_t> room);
// The same through an open of its own.
JudgedBytes read_judged_bytes(std::uint32_t drive_number, std::uint64_t first,
                              std::optional<std::uint64_t> room);

// What the bytes hold, the sector at `place`.
BootRecord judge(const JudgedBytes &bytes, Place place);

// The sector a save keeps, read with the span it is judged from in one
// transfer; where that fails, the sector alone through `alone` (its failure
// reported: -1), judged from its own bytes as too few to tell what lies
// further on. 0 with `sector` and `record` filled.
int read_judged_sector(std::uint32_t drive_number, std::uint64_t first,
                       std::optional<std::uint64_t> room, Place place,
                       const std::function<DiskResult(SectorSpan)> &alone, SectorSpan sector,
                       BootRecord &record);

// "* Saved: CONTENTS; boot code: CODE." after a save's result line.
void say_saved(const BootRecord &record);

// What a partition's first sector, read to be saved, says: an invalid boot
// mark (byte 511 not AA) and what the sector then holds, the MBR saved for
// an entry at sector 0, a sector of zeros, a BPB whose hidden sectors are not
// the partition's start. record is what the sector's span holds.
void warn_of_boot_sector(const NumberedPartition &found, int number, std::uint32_t drive_number,
                         ConstSectorSpan sector, const BootRecord &record);

// "* The file holds CODE; drive DD holds CODE." before a write of sector 0.
void say_file_and_drive(std::uint32_t drive_number, ConstSectorSpan file, ConstSectorSpan drive);

// Before the listing: the MBR's boot code and disk signature, and the
// warnings on what keeps it from booting (GRUB 2's next stage, read through
// the drive's open; the active entry its code starts; boot flags the system
// takes for no table at all).
void say_mbr_boot_code(std::uint32_t drive_number, ConstSectorSpan mbr);

// A partition's first sectors as the views and a boot-sector write read them:
// its judged bytes (above), and the file system's backup copy of the boot
// sector where it keeps one (a second transfer where the first did not
// reach it); of a boot sector that is zeros or unknown, the copy that is
// still intact (the partition's last sector read where the span did not
// reach it). bytes is empty when the first sector cannot be read.
struct PartitionStart {
    std::vector<std::uint8_t> bytes;
    BootRecord record;
    std::optional<BackupPlace> backup_place;
    std::vector<std::uint8_t> backup; // empty when unreadable
    // Where the copy starts a logical sector of the drive: that sector, whole.
    std::optional<std::uint64_t> backup_sector;
    std::vector<std::uint8_t> backup_whole;
    std::optional<IntactCopy> intact_copy;
};
// Within a walk over the drive, into `start`, whose buffers a walk over many
// partitions keeps from one to the next.
void read_partition_start(const DriveView &view, const SectorRunReader &read, std::uint64_t first,
                          std::uint64_t sectors, Place where, PartitionStart &start);
// Through an open of its own.
PartitionStart read_partition_start(std::uint32_t drive_number, std::uint64_t first,
                                    std::uint64_t sectors, Place where);

// The warnings on a partition's boot sector and its file system's copy: one
// that is lost while its copy is intact (`lost`: the listing's), and one
// that differs from its valid copy.
void warn_of_boot_copy(int number, const PartitionStart &start, bool lost);

// The Contents line's words: what the record holds, and of a lost boot
// sector what its intact copy holds.
std::string view_contents_text(const PartitionStart &start);

// kelmo -p N: the view of a partition's boot sector on standard output.
void print_boot_sector_view(std::uint32_t drive_number, const NumberedPartition &place,
                            const PartitionStart &start);

// What the view says of the first sector beside its contents and boot code.
struct BootSectorChecks {
    // not_applicable also for exFAT, whose partition offset the view leaves out
    HiddenCheck hidden = HiddenCheck::not_applicable;
    // where the file system keeps a backup copy: cannot_tell when it is unreadable
    std::optional<BackupCheck> backup;
    bool signature = false; // 55 AA
};
BootSectorChecks check_boot_sector(const NumberedPartition &place, const PartitionStart &start);
