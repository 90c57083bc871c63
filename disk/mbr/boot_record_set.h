// The boot records of a disk as a set saves them: sector 0, every EBR, both
// halves of a GUID partition table, the gap before the first partition, a
// BIOS boot partition, and each partition's boot code and the copy its file
// system keeps, each record one run of logical sectors that no other record
// shares. And what differs between two versions of one record. Pure logic
// over what the caller read.
#pragma once

#include "mbr/boot_record.h"
#include "mbr/gpt.h"
#include "mbr/guid.h"
#include "mbr/sector.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The ids are stable: a set's manifest keeps them.
enum class RecordKind : std::uint8_t {
    mbr = 1,
    ebr = 2,
    gpt_primary = 3, // the header at LBA 1 and its array
    gpt_backup = 4,  // the header in the disk's last sector and its array
    gap = 5,         // between sector 0 (or the primary array) and the first partition
    bios_boot = 6,   // a GPT BIOS boot partition, whole up to 1 MiB
    boot_code = 7,   // a partition's boot sector and the sectors of its code
    boot_copy = 8,   // the copy of them that its file system keeps
};

// "mbr", "ebr", "gpt-primary", "gpt-backup", "gap", "bios-boot", "boot-code",
// "boot-copy".
const char *record_kind_id(RecordKind kind);

// The most of the disk's start that the gap and a BIOS boot partition take.
inline constexpr std::uint64_t SET_START_BYTES = std::uint64_t{1024} * 1024;

inline constexpr const char *BIOS_BOOT_TYPE = "21686148-6449-6E6F-744E-656564454649";

struct SetPartition {
    int number = 0;
    std::uint64_t first = 0; // logical sectors
    std::uint64_t sectors = 0;
    std::uint8_t system = 0;      // the MBR or EBR entry's type; 0 on a GPT disk
    std::optional<Guid> gpt_type; // of a GPT partition
    // The partition's first bytes as read (a sector or more), and the
    // recogniser's record of them.
    std::span<const std::uint8_t> start;
    BootRecord record;
};

struct SetDisk {
    std::uint64_t sectors = 0; // the drive's logical sectors
    std::uint32_t sector_size = SAVED_SECTOR_SIZE;
    Sector mbr{};                    // sector 0's first 512 bytes
    std::vector<std::uint64_t> ebrs; // every EBR of every chain (LogicalChain::ebrs)
    // The header read at LBA 1, and the one read at set_backup_header_lba;
    // unreadable until the caller sets them.
    GptHeaderCheck primary{GptFault::unreadable, {}};
    GptHeaderCheck backup{GptFault::unreadable, {}};
    std::vector<SetPartition> partitions; // the numbered partitions
    // The bytes of set_gap's sectors as read; a gap record only when one of
    // them is not zero.
    std::span<const std::uint8_t> gap;
};

struct SectorRun {
    std::uint64_t first = 0;
    std::uint64_t sectors = 0;
};

// Whether the disk holds a GUID partition table for the set: sector 0 guards
// one (55 AA and an EE entry), or either header is valid.
bool set_has_gpt(const SetDisk &disk);

// Where the backup header is looked for: where a valid primary header's
// AlternateLBA names it (on the disk), else the disk's last sector.
std::uint64_t set_backup_header_lba(const GptHeaderCheck &primary, std::uint64_t disk_sectors);

// The sectors between sector 0 (or the end of the primary GPT array) and the
// first partition or EBR, within the disk's first SET_START_BYTES; none when
// there are none.
std::optional<SectorRun> set_gap(const SetDisk &disk);

struct SetRecord {
    RecordKind kind = RecordKind::mbr;
    std::uint64_t first = 0; // logical sectors
    std::uint64_t sectors = 0;
    int partition = 0;  // of bios_boot, boot_code and boot_copy; 0 for the others
    std::string name;   // "the MBR", "EBR at sector 2047", "partition 5's boot code"
    std::string member; // "00000000000000000000-mbr.bin": the first sector, what it holds
};

// The records of the disk in the order they are saved: sector 0, the EBRs,
// the GPT's primary and backup halves, the gap, then each partition's BIOS
// boot partition or boot code and its copy. Runs stay on the disk and in
// their partition; a run that would share a sector with an earlier record
// is left out (a BIOS boot partition's record holds its sector 0; a copy
// that shares a sector with its boot code, as 512-byte file-system sectors
// in 4096-byte logical ones do, is made part of the boot code's record).
std::vector<SetRecord> plan_boot_record_set(const SetDisk &disk);

// --- what differs between two versions of one record

enum class DifferenceKind : std::uint8_t {
    contents,       // the recogniser's kind (sector 0 of a partition)
    boot_code,      // the code's bytes, with what the recogniser names before and now
    disk_signature, // bytes 440-443 of sector 0
    entry,          // a partition entry of sector 0 or of an EBR
    mark,           // 55 AA at bytes 510-511
    hidden_sectors, // exFAT's partition offset too
    total_sectors,
    serial,
    label,
    other_bytes, // bytes of the first sector that none of the above holds
    sectors,     // how many of the record's sectors differ
};

struct EntryFacts {
    std::uint8_t type = 0;
    std::uint64_t start = 0; // absolute where the record's place tells (see compare_records)
    std::uint32_t size = 0;
};

struct RecordDifference {
    DifferenceKind kind = DifferenceKind::sectors;
    // entry: its place in the table (0..3), the partition's number (0 where
    // the entry is no numbered partition's), whether it is an EBR's, and
    // whether it is an EBR's link to the next one.
    std::uint8_t slot = 0;
    int number = 0;
    bool ebr = false;
    bool link = false;
    Contents contents_before = Contents::unknown; // contents; serial: the kind it is shown as
    Contents contents_now = Contents::unknown;
    BootCode code_before, code_now;      // boot_code
    EntryFacts entry_before, entry_now;  // entry
    std::uint64_t before = 0, now = 0;   // disk_signature, mark (1: present), hidden,
                                         // total, serial; sectors and other_bytes: now
                                         // the count that differs, before the count
                                         // there is
    std::string label_before, label_now; // raw bytes (difference_text escapes them)
};

// What differs between the saved bytes of a record and the disk's (the
// same size, whole sectors of sector_size bytes). Sector 0 and EBRs are read
// as tables: sector 0's entries are partitions 1 to 4 (on a GPT disk no
// partition's); an EBR's first entry is numbered first_logical (its logical
// partition's number), its link 0, and its starts made absolute (the EBR's
// sector, the extended partition's start). A partition's boot code or copy:
// its file system and BPB, boot code and mark. Any other run, and the
// sectors after the first of a boot code: how many sectors differ. Empty
// when the bytes are the same.
struct CompareContext {
    std::uint32_t sector_size = SAVED_SECTOR_SIZE;
    int first_logical = 0;            // ebr
    std::uint64_t extended_start = 0; // ebr
    bool gpt_disk = false;            // mbr
};
std::vector<RecordDifference> compare_records(const SetRecord &record,
                                              std::span<const std::uint8_t> before,
                                              std::span<const std::uint8_t> now,
                                              const CompareContext &context);

// "contents", "boot-code", "disk-signature", "entry", "mark",
// "hidden-sectors", "total-sectors", "serial", "label", "other-bytes",
// "sectors".
const char *difference_kind_id(DifferenceKind kind);

// A difference as words, without a line end: "boot code: GRUB 2 (boot.img),
// next stage at sector 1 → none (zeros)", "partition 2: type 07, start 4096,
// size 8192 → empty", "3 of 16 sectors differ". Text from the disk is
// escaped.
std::string difference_text(const RecordDifference &difference);
