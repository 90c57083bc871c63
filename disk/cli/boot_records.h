// What a boot record holds, as the tools say it: beside a save, before a
// write, in the listing and in kelmo's view of a partition's boot sector.
// Texts from the disk (labels) reach the stream escaped.
#pragma once

#include "cli/partitions.h"
#include "mbr/boot_record.h"
#include "mbr/sector.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// How a partition's first sector is read: as the structure of the tables
// it is (table_at_start), sector 0 the MBR, an extended entry's the first
// extended boot record.
Place place_of(const NumberedPartition &found);

// "* Saved: CONTENTS; boot code: CODE." after a save's result line.
void say_saved(ConstSectorSpan sector, Place place);

// What a partition's first sector, read to be saved, says: an invalid boot
// mark (byte 511 not AA) and what the sector then holds, the MBR saved for
// an entry at sector 0, a sector of zeros, a BPB whose hidden sectors are not
// the partition's start.
void warn_of_boot_sector(const NumberedPartition &found, int number, std::uint32_t drive_number,
                         ConstSectorSpan sector);

// "* The file holds CODE; drive DD holds CODE." before a write of sector 0.
void say_file_and_drive(std::uint32_t drive_number, ConstSectorSpan file, ConstSectorSpan drive);

// Before the listing: the MBR's boot code and disk signature, and the
// warnings on what keeps it from booting (GRUB 2's next stage, read through
// the drive's open; the active entry its code starts; boot flags the system
// takes for no table at all).
void say_mbr_boot_code(std::uint32_t drive_number, ConstSectorSpan mbr);

// A partition's first sectors as the view and a boot-sector write read them:
// up to BOOT_RECORD_READ_SIZE bytes from its start in one transfer (never
// past the partition or the drive), and the file system's backup copy of the
// boot sector where it keeps one (a second transfer where the first did not
// reach it). bytes is empty when the first sector cannot be read.
struct PartitionStart {
    std::vector<std::uint8_t> bytes;
    BootRecord record;
    std::optional<BackupPlace> backup_place;
    std::vector<std::uint8_t> backup; // empty when unreadable
    // Where the copy starts a logical sector of the drive: that sector, whole.
    std::optional<std::uint64_t> backup_sector;
    std::vector<std::uint8_t> backup_whole;
};
PartitionStart read_partition_start(std::uint32_t drive_number, std::uint64_t first,
                                    std::uint64_t sectors, Place where);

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
