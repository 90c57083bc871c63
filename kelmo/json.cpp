// kelmo --json and -p N --json: the drive, its partitions with what each
// holds and the warnings of the run as one JSON document on standard
// output, written as it is made; with -b, -w or -i the result of the action.
// Every text goes in escaped (valid UTF-8), every quantity as a number,
// identifiers (type ids, GUIDs, the disk signature) as the tools write them.
#include "actions.h"
#include "json_writer.h"
#include "listing.h"
#include "report.h"
#include "views.h"

#include "cli/boot_records.h"
#include "cli/frame.h"
#include "cli/warnings.h"
#include "device/sector_io.h"
#include "mbr/boot_record.h"
#include "mbr/guid.h"
#include "mbr/mbr.h"
#include "mbr/text.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace
{

// The document's version: a new one only where a key changes its meaning.
constexpr unsigned DOCUMENT_VERSION = 1;

// A document on standard output, after what went there before.
JsonWriter standard_output_document()
{
    flush_standard_output();
    JsonWriter w;
    w.stream = stdout;
    return w;
}

void text(JsonWriter &w, std::string_view key, std::string_view value)
{
    w.key(key).string(escaped_text(value));
}

// A text that may be missing: null where it is empty.
void text_or_null(JsonWriter &w, std::string_view key, const std::string &value)
{
    if (value.empty())
        w.key(key).null();
    else
        text(w, key, value);
}

// The raw head, sector and cylinder bytes of an entry, as its table holds them.
void chs(JsonWriter &w, std::string_view key, const NumberedPartition &p, PartitionField head)
{
    w.key(key).begin_array();
    for (std::size_t i = 0; i < 3; ++i)
        w.number(p.entry[head + i]);
    w.end_array();
}

// What a sector holds: its words and their ids.
void holds_members(JsonWriter &w, const BootRecord &record, const std::string &contents)
{
    text(w, "contents", contents);
    w.key("contents_id").string(contents_id(record.contents));
    text(w, "boot_code", boot_code_text(record.code));
    w.key("boot_code_id").string(boot_code_id(record.code.id));
}

// What a partition holds, in the listing: null where it could not be read,
// and the boot code of an extended entry, which is not read.
void partition_holds(JsonWriter &w, const PartitionHolds &holds)
{
    const BootRecord &record = holds.record;
    switch (holds.state) {
    case HoldsState::read:
        holds_members(w, record, contents_text(record));
        text_or_null(w, "label", record.label);
        text_or_null(w, "serial", record.serial);
        return;
    case HoldsState::by_place:
        text(w, "contents", contents_text(record));
        w.key("contents_id").string(contents_id(record.contents));
        break;
    case HoldsState::unreadable:
        w.key("contents").null().key("contents_id").null();
        break;
    }
    w.key("boot_code").null().key("boot_code_id").null();
    w.key("label").null().key("serial").null();
}

void partition_json(JsonWriter &w, const NumberedPartition &p, const PartitionHolds &holds)
{
    std::optional<std::uint64_t> last = last_sector(p);
    w.begin_object();
    w.key("number").number(p.number);
    w.key("table").string(table_format(p.kind).id);
    w.key("index").number(p.index);
    w.key("active").boolean(is_active(p));
    w.key("type").string(partition_type_id(p));
    text(w, "type_name", p.type);
    w.key("start").number(p.first);
    w.key("sectors").number(p.sectors);
    if (last)
        w.key("end").number(*last);
    else
        w.key("end").null();
    // partition_name() is escaped already.
    w.key("name").string(partition_name(p));
    const TableFormat &kind = table_format(p.kind);
    switch (kind.form) {
    case EntryForm::mbr_entry:
        w.key("boot_flag").number(p.entry[PT_Active]);
        chs(w, "start_chs", p, PT_StartHead);
        chs(w, "end_chs", p, PT_EndHead);
        if (p.ebr_sector)
            w.key("ebr_sector").number(*p.ebr_sector);
        break;
    case EntryForm::gpt_entry:
        w.key("unique_guid").string(guid_text(p.gpt_entry.unique_guid));
        w.key("attributes").number(p.gpt_entry.attributes);
        break;
    case EntryForm::subpartition:
        w.key("slice").number(p.slice + 1);
        // The type field holds the label's own numbers, which "type" leaves out.
        if (kind.types == TypeIds::own)
            w.key("label_type").number(p.subpartition.type);
        break;
    }
    partition_holds(w, holds);
    w.end_object();
}

void gpt_json(JsonWriter &w, const GptTable &table)
{
    const GptHeader &header = table.header;
    w.begin_object();
    w.key("disk_guid").string(guid_text(header.disk_guid));
    w.key("copy").string(table.copy == GptCopy::primary ? "primary" : "backup");
    w.key("header_lba").number(header.own_lba);
    w.key("other_header_lba").number(header.other_lba);
    w.key("entries_lba").number(header.array_lba);
    w.key("entry_count").number(header.entry_count);
    w.key("entry_size").number(header.entry_size);
    w.key("first_usable_lba").number(header.first_usable_lba);
    w.key("last_usable_lba").number(header.last_usable_lba);
    w.end_object();
}

void drive_json(JsonWriter &w, std::uint32_t drive_number, ConstSectorSpan mbr,
                const DrivePartitions &partitions)
{
    const DriveInfo *info = drive_info(drive_of(drive_number));
    bool signature = mbr_signature_ok(mbr);
    BootCode code = read_boot_record(mbr, {.place = Place::disk_start}).code;
    w.begin_object();
    w.key("number").number(drive_number);
    w.key("path").string(escaped_name(info->path));
    w.key("sector_size").number(info->sector_size);
    if (info->size_known)
        w.key("sectors")
            .number(info->sector_count)
            .key("size")
            .number(info->sector_count * info->sector_size);
    else
        w.key("sectors").null().key("size").null();
    w.key("disk_signature").string(formatted("%08X", static_cast<unsigned>(disk_signature(mbr))));
    w.key("boot_signature").boolean(signature);
    w.key("table").string(
        !signature ? "none" : table_format(partitions.gpt ? TableKind::gpt : TableKind::mbr).id);
    text(w, "boot_code", boot_code_text(code));
    w.key("boot_code_id").string(boot_code_id(code.id));
    w.key("gpt");
    if (partitions.gpt)
        gpt_json(w, *partitions.gpt);
    else
        w.null();
    w.end_object();
}

// The warnings said up to now and their ids, the document's end, and what
// is left of it sent on.
void finish_document(JsonWriter &w)
{
    w.key("warnings").begin_array();
    for (const SaidWarning &said : warnings_said())
        w.string(escaped_text(said.text));
    w.end_array();
    w.key("warning_ids").begin_array();
    for (const SaidWarning &said : warnings_said())
        w.string(warning_id(said.id));
    w.end_array();
    w.end_object();
    w.finish();
}

// Null stands for a check that does not apply; the caller then writes null for both the hidden
// sector count and its check.
const char *hidden_check_name(HiddenCheck check)
{
    switch (check) {
    case HiddenCheck::not_applicable:
        break;
    case HiddenCheck::matches:
        return "partition_start";
    case HiddenCheck::matches_ebr:
        return "relative_to_ebr";
    case HiddenCheck::differs:
        return "differs";
    }
    return nullptr;
}

// Results that are neither equal nor different, not_applicable among them, come out as
// "unreadable".
const char *backup_check_name(BackupCheck check)
{
    switch (check) {
    case BackupCheck::same:
        return "same";
    case BackupCheck::differs:
        return "differs";
    case BackupCheck::not_applicable:
    case BackupCheck::cannot_tell:
        break;
    }
    return "unreadable";
}

// What a file or a sector holds, in the view's words; null where not read.
void holds_json(JsonWriter &w, std::string_view key, const std::optional<BootRecord> &record)
{
    w.key(key);
    if (!record) {
        w.null();
        return;
    }
    w.begin_object();
    holds_members(w, *record, contents_text(*record));
    w.end_object();
}

} // namespace

int show_json(const Request &request)
{
    ListedDrive drive;
    if (int status = read_listed_drive(request.drive, drive); status != 0)
        return status;
    if (!mbr_signature_ok(drive.mbr))
        std::fputs("Illegal MBR.\n", stderr);
    JsonWriter w = standard_output_document();
    w.begin_object().key("version").number(DOCUMENT_VERSION);
    w.key("drive");
    drive_json(w, request.drive, drive.mbr, drive.partitions);
    w.key("partitions").begin_array();
    // Each partition's span is read as its object is written; a standard
    // output that fails ends the reading.
    judge_partitions(request.drive, shown_partitions(drive),
                     [&w](const NumberedPartition &p, const PartitionHolds &holds) {
                         partition_json(w, p, holds);
                         return !w.failed();
                     });
    w.end_array();
    finish_document(w);
    return 0;
}

void print_boot_sector_json(std::uint32_t drive_number, const PartitionTarget &target)
{
    const NumberedPartition &part = target.part;
    const BootRecord &record = target.start.record;
    BootSectorChecks checks = check_boot_sector(part, target.start);
    const char *hidden = hidden_check_name(checks.hidden);
    JsonWriter w = standard_output_document();
    w.begin_object().key("version").number(DOCUMENT_VERSION);
    w.key("drive");
    drive_json(w, drive_number, target.mbr, target.tables);
    w.key("partition");
    PartitionHolds holds;
    holds.state = HoldsState::read;
    holds.record = record;
    partition_json(w, part, holds);
    w.key("boot_sector").begin_object();
    holds_members(w, record, view_contents_text(target.start));
    if (hidden)
        w.key("hidden_sectors")
            .number(record.bpb.hidden_sectors)
            .key("hidden_sectors_check")
            .string(hidden);
    else
        w.key("hidden_sectors").null().key("hidden_sectors_check").null();
    w.key("backup");
    if (checks.backup)
        w.begin_object()
            .key("sector")
            .number(target.start.backup_place->fs_sector)
            .key("check")
            .string(backup_check_name(*checks.backup))
            .end_object();
    else
        w.null();
    w.key("boot_signature").boolean(checks.signature);
    w.end_object();
    finish_document(w);
}

void print_action_json(const Request &request, const ActionReport &report)
{
    JsonWriter w = standard_output_document();
    w.begin_object().key("version").number(DOCUMENT_VERSION);
    w.key("action").string(report.action);
    w.key("drive");
    if (report.mbr && drive_info(drive_of(request.drive)) != nullptr) {
        DrivePartitions read;
        if (report.tables == nullptr)
            read = read_drive_partitions(request.drive, *report.mbr, false);
        drive_json(w, request.drive, *report.mbr, report.tables ? *report.tables : read);
    } else {
        w.null();
    }
    w.key("partition");
    if (request.partition != 0)
        w.number(request.partition);
    else
        w.null();
    // A name as typed (its backslashes kept); the repairs read no file.
    w.key("file");
    if (request.file_name.empty())
        w.null();
    else
        w.string(escaped_name(request.file_name));
    w.key("sector").number(report.sector);
    w.key("bytes").number(report.bytes);
    w.key("written").boolean(report.written);
    w.key("dry_run").boolean(report.dry_run);
    holds_json(w, "file_holds", report.file);
    holds_json(w, "before", report.before);
    holds_json(w, "after", report.after);
    finish_document(w);
}

void print_result(const Request &request, const std::string &line, const ActionReport &report)
{
    if (request.json)
        print_action_json(request, report);
    else
        std::fputs(line.c_str(), stdout);
}

void say_backup(const Request &request, ConstSectorSpan saved, const BootRecord &judged,
                std::uint64_t sector, Place place, const Sector &mbr, const DrivePartitions &tables)
{
    say_saved(judged);
    if (!request.json)
        return;
    print_action_json(request, {.action = "backup",
                                .mbr = mbr,
                                .tables = &tables,
                                .sector = sector,
                                .bytes = SAVED_SECTOR_SIZE,
                                .written = true,
                                .file = read_boot_record(saved, {.place = place}),
                                .before = judged});
}
