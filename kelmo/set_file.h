// The file of kelmo --backup-all, --compare and --restore-all: a POSIX ustar
// archive whose first member, kelmo-set.json, is the manifest (the drive's
// identity and each record's place, what it holds and its CRC-32), followed
// by one member of each record's bytes. kelmo.set(5) describes it. Pure
// logic over bytes; a set's bytes are untrusted.
#pragma once

#include "mbr/boot_record_set.h"
#include "mbr/guid.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

inline constexpr int SET_FORMAT_VERSION = 1;
inline constexpr const char *SET_MANIFEST = "kelmo-set.json";
// The most bytes a set holds: far more than the records of any disk take.
inline constexpr std::uint64_t SET_LARGEST = std::uint64_t{256} << 20;

// The drive a set was saved from.
struct SetIdentity {
    std::uint32_t number = 0x80;
    std::string path; // escaped as the tools show it
    std::uint64_t bytes = 0;
    std::uint32_t sector_size = 512;
    std::uint64_t sectors = 0;
    std::uint32_t disk_signature = 0;
    std::optional<Guid> disk_guid; // of a GUID partition table
    std::string table = "none";    // "mbr", "gpt" or "none"
};

// Whether two identities are of one disk: the same size, sector size, disk
// signature and disk GUID (the path and number may change).
bool same_disk(const SetIdentity &a, const SetIdentity &b);

// "20971520 bytes, 512-byte sectors, disk signature 5EED0001, disk GUID G".
std::string identity_text(const SetIdentity &identity);

struct SavedRecord {
    SetRecord record{};
    std::string holds{};    // what it holds, in words
    std::string contents{}; // the recogniser's ids of its first bytes
    std::string boot_code{};
    std::uint32_t crc = 0; // zlib's CRC-32 of the bytes, as the manifest keeps it
    std::vector<std::uint8_t> bytes{};
};

struct BootRecordSet {
    std::string kelmo; // the version that saved it
    std::string saved; // UTC, "2026-01-31T12:00:00Z"
    SetIdentity drive;
    std::vector<SavedRecord> records;
};

// zlib's CRC-32.
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes);

// "2026-01-31T12:00:00Z" of seconds since 1970.
std::string utc_text(std::uint64_t seconds);

// The manifest, and the archive: the manifest first, then each record's
// member, with `mtime` (seconds since 1970) on every member.
std::string set_manifest(const BootRecordSet &set);
std::vector<std::uint8_t> set_archive(const BootRecordSet &set, std::uint64_t mtime);

// Why a file is no set that can be read.
enum class SetFault : std::uint8_t {
    none,
    not_tar,     // no ustar archive
    damaged_tar, // the archive ends early or is damaged after its first member
    no_manifest, // no member kelmo-set.json
    manifest,    // the manifest is no JSON document of a set, or lacks a key
    version,     // a format version other than 1
    member,      // a record's member is missing or holds another number of bytes
};

struct SetReading {
    SetFault fault = SetFault::none;
    std::string detail; // the member, version or key the fault is about
    BootRecordSet set;
    // The first record whose bytes fail their CRC-32; none when all pass.
    std::optional<std::size_t> damaged;
};

// A set's archive, whether kelmo wrote it or a user unpacked and packed it
// again (the manifest anywhere among the members).
SetReading read_set_archive(std::span<const std::uint8_t> archive);

// The words of a fault, for "NAME: not a set of boot records (WORDS)".
std::string set_fault_text(const SetReading &reading);

// Whether a file's first bytes are those of a set as kelmo writes it: a
// ustar header of kelmo-set.json with its checksum. The test of what a
// save may replace beyond 1 MiB.
bool is_set_start(std::span<const std::uint8_t> first_bytes);

// The kind of a record by its manifest id; none for an unknown one.
std::optional<RecordKind> record_kind_of(std::string_view id);
