// GUID partition tables: the header at LBA 1 and its copy in the disk's last
// sector, each with its own array of partition entries. Pure logic: the
// caller reads the sectors, these functions say what to read and judge it.
// All numbers are little-endian on disk; LBAs are logical sectors.
#pragma once

#include "mbr/guid.h"
#include "mbr/sector.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

inline constexpr std::uint64_t GPT_PRIMARY_LBA = 1;
inline constexpr std::uint32_t GPT_HEADER_MIN_SIZE = 92;
inline constexpr std::uint32_t GPT_ENTRY_MIN_SIZE = 128;
// More than any partitioner writes (128 entries of 128 bytes are 16 KiB);
// bounds what a damaged header can make a caller read.
inline constexpr std::uint64_t GPT_ARRAY_MAX_BYTES = std::uint64_t{1024} * 1024;
inline constexpr std::size_t GPT_NAME_UNITS = 36;

struct GptHeader {
    std::uint32_t header_size = 0;
    std::uint32_t header_crc = 0;
    std::uint64_t own_lba = 0;
    std::uint64_t other_lba = 0; // where the header says its copy is; not checked
    std::uint64_t first_usable_lba = 0;
    std::uint64_t last_usable_lba = 0;
    Guid disk_guid{};
    std::uint64_t array_lba = 0;
    std::uint32_t entry_count = 0;
    std::uint32_t entry_size = 0;
    std::uint32_t array_crc = 0;
    std::uint32_t sector_size = 0; // of the sector the header was read from
};

// Why a header, or the copy of the table it heads, is not taken; the checks
// run in this order and the first that fails is the answer.
enum class GptFault {
    none,
    unreadable,       // the header's sector could not be read
    signature,        // not "EFI PART"
    header_size,      // below 92 or above the sector size
    header_crc,       // over the header size, with the CRC field taken as zero
    own_lba,          // the header's LBA field is not the sector it came from, or
                      // that sector is not on the disk
    entry_size,       // below 128 or not a power of two
    array_size,       // count × entry size above 1 MiB
    array_outside,    // the array does not end on the disk
    array_overlap,    // the array takes LBA 0 or the header's own sector
    usable_range,     // first usable above last usable, or 0, or past the disk's end;
                      // or the range holds the header or its array
    array_unreadable, // the array's sectors could not be read
    array_crc,        // over count × entry size bytes
};

// A header read from logical sector lba: sector is that whole logical sector
// (its size the disk's sector size), disk_sectors the disk's sector count.
// The fields are filled as far as the checks got.
struct GptHeaderCheck {
    GptFault fault = GptFault::none;
    GptHeader header;
};
GptHeaderCheck check_gpt_header(std::span<const std::uint8_t> sector, std::uint64_t lba,
                                std::uint64_t disk_sectors);

// Where a good header's array lies: bytes (count × entry size) from
// first_lba on, in sectors whole sectors.
struct GptArrayPlace {
    std::uint64_t first_lba;
    std::uint64_t bytes;
    std::uint64_t sectors;
};
GptArrayPlace gpt_array_place(const GptHeader &header);

// The array's CRC over its first count × entry size bytes; false also when
// array is shorter than that.
bool gpt_array_crc_ok(const GptHeader &header, std::span<const std::uint8_t> array);

// The backup header's sector: the disk's last (disk_sectors at least 1).
std::uint64_t gpt_backup_lba(std::uint64_t disk_sectors);

enum class GptCopy { primary, backup };

using GptReader = LogicalSectorReader;

struct GptTable {
    std::optional<GptCopy> copy;       // the copy taken; none when both are bad
    GptFault primary = GptFault::none; // why the primary copy was not taken
    std::optional<GptFault> backup;    // why the backup was not taken; not looked
                                       // at while the primary is good
    GptHeader header;                  // of the copy taken
    std::vector<std::uint8_t> array;   // its count × entry size bytes
};

// The primary copy when its header and array are good, else the backup.
GptTable read_gpt(const GptReader &read, std::uint64_t disk_sectors, std::size_t sector_size);

// Why the half whose header is at lba is not valid (its header, then its
// array as the header places it); none when it is.
GptFault gpt_half_fault(const GptReader &read, std::uint64_t lba, std::uint64_t disk_sectors,
                        std::size_t sector_size);

// Where the backup half of a table read from the primary belongs: the
// sector the primary's AlternateLBA names when it lies on the disk, else the
// disk's last.
std::uint64_t gpt_backup_place(const GptHeader &primary, std::uint64_t disk_sectors);

// The damage a fault is, as the warnings and refusals say it after "is
// damaged (": "its header's CRC-32 differs", "its header is missing".
const char *gpt_fault_text(GptFault fault);

struct GptEntry {
    Guid type_guid{};
    Guid unique_guid{};
    std::uint64_t first_lba = 0;
    std::uint64_t last_lba = 0; // inclusive
    std::uint64_t attributes = 0;
    std::array<std::uint16_t, GPT_NAME_UNITS> name{}; // UTF-16LE code units
};

// Entry index (below the header's count) of a checked array.
GptEntry gpt_entry(const GptHeader &header, std::span<const std::uint8_t> array,
                   std::uint32_t index);

// An entry is in use when its type GUID is not all zero.
bool gpt_entry_used(const GptEntry &entry);

// The name up to its first zero code unit, as UTF-8: surrogate pairs
// combined, a lone surrogate as U+FFFD. Control characters stay: the name
// reaches a stream only escaped (text.h).
std::string gpt_name_utf8(const std::array<std::uint16_t, GPT_NAME_UNITS> &name);

// A hybrid MBR: an entry of type EE beside entries of other types (not 00).
// Whether there is an EE entry at all is has_protective_entry (mbr.h).
bool is_hybrid_mbr(ConstSectorSpan mbr);

// --- one half rebuilt from the other

// Why a half is not rebuilt; the checks run in this order.
enum class GptRebuildFault : std::uint8_t {
    none,
    source_header,         // no GPT header at the source's place (signature, size)
    source_header_crc,     // the source header fails its CRC-32
    source_array_crc,      // the source array fails its CRC-32 (or was not read whole)
    source_fields,         // the source header's fields do not fit the disk
    backup_not_last,       // the primary names a backup place other than the disk's
                           // last sector: the disk has grown or shrunk
    partition_over_target, // a partition of the source lies over the target's place
    target_valid,          // the target half is valid and differs from the source
    target_same,           // the target half already holds what the rebuild writes
};

// The target half: its header sector and its array in whole logical sectors,
// with their places, or why there is none.
struct GptRebuild {
    GptRebuildFault fault = GptRebuildFault::none;
    GptFault source_fault = GptFault::none; // the source's own check
    GptHeader source;                       // the fields as far as checked
    std::uint32_t partition = 0;            // partition_over_target: the entry's number (index + 1)
    std::uint64_t header_lba = 0;
    std::uint64_t array_lba = 0;
    std::vector<std::uint8_t> header; // one logical sector
    std::vector<std::uint8_t> array;  // array_sectors logical sectors
};

// Rebuilds the other half from source (read from LBA 1 for the primary, the
// disk's last sector for the backup): source_sector that whole logical
// sector, source_array the sectors of its array as read. The primary goes to
// LBA 1 with its array at 2; the backup to the sector the primary's
// AlternateLBA names, its array just before it. The header's own places
// (MyLBA, AlternateLBA, PartitionEntryLBA) are set and both CRC-32s computed
// anew; every other byte stays as the source holds it.
GptRebuild rebuild_gpt_half(GptCopy source, std::span<const std::uint8_t> source_sector,
                            std::span<const std::uint8_t> source_array, std::uint64_t disk_sectors);

// What the target's place holds now against a rebuild without fault:
// target_valid or target_same when it is a valid half (its header and array
// pass their checks), else none. target_array: the sectors at the rebuild's
// array_lba as read (empty when they could not be read).
GptRebuildFault check_gpt_target(const GptRebuild &rebuild,
                                 std::span<const std::uint8_t> target_sector,
                                 std::span<const std::uint8_t> target_array,
                                 std::uint64_t disk_sectors);
