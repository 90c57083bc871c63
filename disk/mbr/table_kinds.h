// The kinds of partition table that the tools read, each described once:
// the MBR's four primary entries, the logical partitions in the chains of
// its extended entries, a GUID partition table, and the labels that Linux
// finds inside primary entries (BSD, Solaris, UnixWare and Minix). Each
// kind's description is in its own file under kinds/; table_kinds.cpp holds
// the one table of them.
//
// A description is the format's: what a kind is called, how its partitions
// are numbered, what its entries hold, where its structures lie and which
// partitions Linux's parsers give of it. How each entry form is shown (the
// listing, kelmo --table and --json) is the tools' (kelmo/views.cpp,
// kelmo/listing.cpp, kelmo/json.cpp), which switch over the forms.
#pragma once

#include "mbr/boot_record.h"
#include "mbr/sector.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct DrivePartitions;
struct NumberedPartition;
struct ReadTables;
struct Slice;
struct Subpartition;
struct SystemPartition;
struct SystemViewInput;
struct TablePlace;

// In the order of the table's rows.
enum class TableKind : std::uint8_t { mbr, ebr, gpt, bsd, solaris, unixware, minix };

// How a kind's partitions get their numbers, as Linux numbers the disk (sdaN).
enum class Numbering : std::uint8_t {
    entries, // 1 to 4, the MBR's entries in order, an unused one too
    chain,   // 5 on, in chain order, the extended entries taken in entry order
    labels,  // on after the logical partitions, label by label in entry order
    array,   // the entry's place in its array plus 1; a disk with such a table
             // has no other numbers, and Linux reads it before the MBR
};

// What an entry of the kind holds, which decides the fields the listing,
// the table and the JSON document show of it.
enum class EntryForm : std::uint8_t {
    mbr_entry,    // the 16 bytes of an MBR or EBR entry: boot flag, CHS bytes, system id
    gpt_entry,    // type and unique GUIDs, attributes and a name
    subpartition, // a slot of a label inside a primary entry: its description, the slice
};

// What the type field of its partitions is.
enum class TypeIds : std::uint8_t {
    mbr_system, // an MBR system id, which kelmo.os names
    guid,       // a type GUID, which kelmo.os names
    own,        // the label's own numbers (a BSD fstype, a VTOC tag), which it does not
};

// A label that Linux looks for inside a primary entry (a slice).
struct LabelFormat {
    std::span<const std::uint8_t> slice_types; // the primary entry types it is looked for in
    std::uint64_t unit = 0;                    // the 512-byte unit of the slice that holds it
    // Its structure within that unit, which a write never takes.
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
    // Its subpartitions in Linux's order, before they have their numbers;
    // none when the unit holds no such label.
    std::vector<Subpartition> (*read)(ConstSectorSpan unit, const Slice &slice) = nullptr;
    // "BSD partition a, fstype 4.2BSD": numbers and fixed names only.
    std::string (*describe)(const Subpartition &part) = nullptr;
};

struct TableFormat {
    TableKind kind = TableKind::mbr;
    const char *id = "";        // "mbr": as kelmo --json names a partition's table
    const char *title = "";     // "MBR", "BSD disklabel"
    const char *structure = ""; // as a noun phrase: "the MBR", "a BSD disklabel"
    Numbering numbering = Numbering::entries;
    EntryForm form = EntryForm::mbr_entry;
    TypeIds types = TypeIds::mbr_system;
    // Every entry keeps its number, an unused one (type 00) too, which
    // stands in the table but is no partition; one that starts at sector 0
    // names the MBR.
    bool numbers_every_entry = false;
    // Its entries of an extended type hold a chain of EBRs, the first one in
    // their first sector.
    bool holds_chains = false;
    // How a boot record in the first sector of its structure is read.
    Place place = Place::anywhere;
    // Of a label kind, how it is read; its partitions, places and view are
    // then the labels' (numbered_partitions, table_places, system_partitions),
    // and the three calls below are not set.
    const LabelFormat *label = nullptr;
    // Appends its partitions, in number order, of the tables read.
    void (*number)(ConstSectorSpan mbr, const DrivePartitions &tables,
                   std::vector<NumberedPartition> &found) = nullptr;
    // Appends where its structures lie, in bytes (table_places.h).
    void (*places)(const ReadTables &tables, std::vector<TablePlace> &found) = nullptr;
    // Appends the partitions Linux's parsers give of it (linux_view.h); of a
    // table numbered by its array, false when Linux does not take it.
    bool (*system_view)(const SystemViewInput &input,
                        std::vector<SystemPartition> &found) = nullptr;
};

// Every kind once, in the order their partitions are numbered and their
// structures listed: the MBR's entries, the logical partitions, a GUID
// partition table, then the labels.
std::span<const TableFormat *const> table_kinds();

const TableFormat &table_format(TableKind kind);
