// kelmo --json and -p N --json: the drive, its partitions and the warnings
// of the run as one JSON document on standard output; with -b, -w or -i the
// result of the action. Every text goes in
// escaped (the dump takes only valid UTF-8), every quantity as a number,
// identifiers (type ids, GUIDs, the disk signature) as the tools write them.
#include "actions.h"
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

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>

namespace
{

using Json = nlohmann::ordered_json;

Json text(std::string_view value)
{
    return escaped_text(value);
}

// The raw head, sector and cylinder bytes of an entry, as its table holds them.
Json chs(const NumberedPartition &p, PartitionField head)
{
    return Json::array({p.entry[head], p.entry[head + 1], p.entry[head + 2]});
}

Json partition_json(const NumberedPartition &p)
{
    std::optional<std::uint64_t> last = last_sector(p);
    Json j = {{"number", p.number},
              {"table", table_format(p.kind).id},
              {"index", p.index},
              {"active", is_active(p)},
              {"type", partition_type_id(p)},
              {"type_name", text(p.type)},
              {"start", p.first},
              {"sectors", p.sectors},
              {"end", last ? Json(*last) : Json(nullptr)},
              {"name", partition_name(p)}};
    const TableFormat &kind = table_format(p.kind);
    switch (kind.form) {
    case EntryForm::mbr_entry:
        j["boot_flag"] = p.entry[PT_Active];
        j["start_chs"] = chs(p, PT_StartHead);
        j["end_chs"] = chs(p, PT_EndHead);
        if (p.ebr_sector)
            j["ebr_sector"] = *p.ebr_sector;
        break;
    case EntryForm::gpt_entry:
        j["unique_guid"] = guid_text(p.gpt_entry.unique_guid);
        j["attributes"] = p.gpt_entry.attributes;
        break;
    case EntryForm::subpartition:
        j["slice"] = p.slice + 1;
        // The type field holds the label's own numbers, which "type" leaves out.
        if (kind.types == TypeIds::own)
            j["label_type"] = p.subpartition.type;
        break;
    }
    return j;
}

Json gpt_json(const GptTable &table)
{
    const GptHeader &header = table.header;
    return {{"disk_guid", guid_text(header.disk_guid)},
            {"copy", table.copy == GptCopy::primary ? "primary" : "backup"},
            {"header_lba", header.own_lba},
            {"other_header_lba", header.other_lba},
            {"entries_lba", header.array_lba},
            {"entry_count", header.entry_count},
            {"entry_size", header.entry_size},
            {"first_usable_lba", header.first_usable_lba},
            {"last_usable_lba", header.last_usable_lba}};
}

Json drive_json(std::uint32_t drive_number, ConstSectorSpan mbr, const DrivePartitions &partitions)
{
    const DriveInfo *info = drive_info(drive_of(drive_number));
    bool signature = mbr_signature_ok(mbr);
    Json sectors = nullptr;
    Json size = nullptr;
    if (info->size_known) {
        sectors = info->sector_count;
        size = info->sector_count * info->sector_size;
    }
    return {{"number", drive_number},
            {"path", escaped_name(info->path)},
            {"sector_size", info->sector_size},
            {"sectors", sectors},
            {"size", size},
            {"disk_signature", formatted("%08X", static_cast<unsigned>(disk_signature(mbr)))},
            {"boot_signature", signature},
            {"table", !signature
                          ? "none"
                          : table_format(partitions.gpt ? TableKind::gpt : TableKind::mbr).id},
            {"boot_code",
             text(boot_code_text(read_boot_record(mbr, {.place = Place::disk_start}).code))},
            {"gpt", partitions.gpt ? gpt_json(*partitions.gpt) : Json(nullptr)}};
}

// The document, with the warnings said up to now, on standard output.
void print_document(Json document)
{
    Json warnings = Json::array();
    std::ranges::transform(warnings_said(), std::back_inserter(warnings), text);
    document["warnings"] = std::move(warnings);
    std::string out = document.dump(2) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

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
Json holds_json(const std::optional<BootRecord> &record)
{
    if (!record)
        return nullptr;
    return {{"contents", text(contents_text(*record))},
            {"boot_code", text(boot_code_text(record->code))}};
}

} // namespace

int show_json(const Request &request)
{
    ListedDrive drive;
    if (int status = read_listed_drive(request.drive, drive); status != 0)
        return status;
    Json partitions = Json::array();
    if (mbr_signature_ok(drive.mbr)) {
        for (const NumberedPartition &p : numbered_partitions(drive.mbr, drive.partitions))
            if (is_shown(p))
                partitions.push_back(partition_json(p));
    } else {
        std::fputs("Illegal MBR.\n", stderr);
    }
    print_document({{"drive", drive_json(request.drive, drive.mbr, drive.partitions)},
                    {"partitions", std::move(partitions)}});
    return 0;
}

void print_boot_sector_json(std::uint32_t drive_number, const PartitionTarget &target)
{
    const NumberedPartition &part = target.part;
    const BootRecord &record = target.start.record;
    BootSectorChecks checks = check_boot_sector(part, target.start);
    const char *hidden = hidden_check_name(checks.hidden);
    Json backup = nullptr;
    if (checks.backup)
        backup = {{"sector", target.start.backup_place->fs_sector},
                  {"check", backup_check_name(*checks.backup)}};
    Json view = {{"contents", text(contents_text(record))},
                 {"boot_code", text(boot_code_text(record.code))},
                 {"hidden_sectors", hidden ? Json(record.bpb.hidden_sectors) : Json(nullptr)},
                 {"hidden_sectors_check", hidden ? Json(hidden) : Json(nullptr)},
                 {"backup", std::move(backup)},
                 {"boot_signature", checks.signature}};
    print_document({{"drive", drive_json(drive_number, target.mbr, target.tables)},
                    {"partition", partition_json(part)},
                    {"boot_sector", std::move(view)}});
}

void print_action_json(const Request &request, const ActionReport &report)
{
    Json drive = nullptr;
    if (report.mbr && drive_info(drive_of(request.drive)) != nullptr) {
        DrivePartitions read;
        if (report.tables == nullptr)
            read = read_drive_partitions(request.drive, *report.mbr, false);
        drive = drive_json(request.drive, *report.mbr, report.tables ? *report.tables : read);
    }
    print_document({{"version", 1},
                    {"action", report.action},
                    {"drive", std::move(drive)},
                    {"partition", request.partition != 0 ? Json(request.partition) : Json(nullptr)},
                    // The repairs read no file.
                    {"file", request.file_name.empty() ? Json(nullptr) : text(request.file_name)},
                    {"sector", report.sector},
                    {"bytes", report.bytes},
                    {"written", report.written},
                    {"dry_run", report.dry_run},
                    {"file_holds", holds_json(report.file)},
                    {"before", holds_json(report.before)},
                    {"after", holds_json(report.after)}});
}

void print_result(const Request &request, const std::string &line, const ActionReport &report)
{
    if (request.json)
        print_action_json(request, report);
    else
        std::fputs(line.c_str(), stdout);
}

void say_backup(const Request &request, ConstSectorSpan saved, std::uint64_t sector, Place place,
                const Sector &mbr, const DrivePartitions &tables)
{
    say_saved(saved, place);
    if (!request.json)
        return;
    BootRecord record = read_boot_record(saved, {.place = place});
    print_action_json(request, {.action = "backup",
                                .mbr = mbr,
                                .tables = &tables,
                                .sector = sector,
                                .bytes = SAVED_SECTOR_SIZE,
                                .written = true,
                                .file = record,
                                .before = record});
}
