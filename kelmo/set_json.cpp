// The JSON documents of the set actions.
#include "set_json.h"

#include "cli/frame.h"
#include "cli/warnings.h"
#include "mbr/text.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace
{

// An entry whose type, start and size are all zero becomes null; one of type 00 with a start or
// size left in it is still given. The type is text of two hex digits, so 7 gives "07", while start
// and size stay numbers.
SetJson entry_json(const EntryFacts &e)
{
    if (e.type == 0 && e.start == 0 && e.size == 0)
        return nullptr;
    return {{"type", formatted("%02X", e.type)}, {"start", e.start}, {"size", e.size}};
}

// Sets "kind" and "text" whatever the kind, then the switch adds that kind's own keys. Which
// fields of d hold the values depends on d.kind, so a kind without a case here would be told in
// words alone.
SetJson difference_json(const RecordDifference &d)
{
    SetJson j = {{"kind", difference_kind_id(d.kind)}, {"text", escaped_text(difference_text(d))}};
    switch (d.kind) {
    case DifferenceKind::contents:
        j["before"] = contents_id(d.contents_before);
        j["now"] = contents_id(d.contents_now);
        break;
    case DifferenceKind::boot_code:
        j["before"] = boot_code_id(d.code_before.id);
        j["now"] = boot_code_id(d.code_now.id);
        break;
    case DifferenceKind::disk_signature:
        j["before"] = formatted("%08X", static_cast<unsigned>(d.before));
        j["now"] = formatted("%08X", static_cast<unsigned>(d.now));
        break;
    case DifferenceKind::entry:
        j["number"] = d.number != 0 ? SetJson(d.number) : SetJson(nullptr);
        // Slots count from 0 and the document from 1: slot 0 is entry 1.
        j["entry"] = d.slot + 1;
        j["ebr"] = d.ebr;
        j["link"] = d.link;
        j["before"] = entry_json(d.entry_before);
        j["now"] = entry_json(d.entry_now);
        break;
    case DifferenceKind::mark:
        j["before"] = d.before != 0;
        j["now"] = d.now != 0;
        break;
    case DifferenceKind::hidden_sectors:
    case DifferenceKind::total_sectors:
    case DifferenceKind::serial:
        j["before"] = d.before;
        j["now"] = d.now;
        break;
    case DifferenceKind::label:
        j["before"] = escaped_text(d.label_before);
        j["now"] = escaped_text(d.label_now);
        break;
    case DifferenceKind::other_bytes:
    case DifferenceKind::sectors:
        // These two kinds use the number fields differently: now is the count and before the
        // total, so now 3 and before 64 give "count" 3 and "of" 64.
        j["count"] = d.now;
        j["of"] = d.before;
        break;
    }
    return j;
}

} // namespace

SetJson identity_json(const SetIdentity &identity)
{
    return {{"number", identity.number},
            {"path", identity.path},
            {"size", identity.bytes},
            {"sector_size", identity.sector_size},
            {"sectors", identity.sectors},
            {"disk_signature", formatted("%08X", static_cast<unsigned>(identity.disk_signature))},
            {"disk_guid",
             identity.disk_guid ? SetJson(guid_text(*identity.disk_guid)) : SetJson(nullptr)},
            {"table", identity.table}};
}

SetJson place_json(const SetRecord &r)
{
    return {{"name", r.name},
            {"kind", record_kind_id(r.kind)},
            {"first", r.first},
            {"sectors", r.sectors},
            {"partition", r.partition != 0 ? SetJson(r.partition) : SetJson(nullptr)}};
}

// The differences come from the caller, not from the record, because a restore of part of sector 0
// lists just those it puts back. record.saved must not be null.
SetJson comparison_json(const RecordComparison &record,
                        const std::vector<RecordDifference> &differences)
{
    SetJson j = place_json(record.saved->record);
    j["status"] = record_status_word(record.status);
    SetJson list = SetJson::array();
    std::ranges::transform(differences, std::back_inserter(list), difference_json);
    j["differences"] = std::move(list);
    return j;
}

void print_set_document(const Request &request, const char *action, SetJson members)
{
    // An ordered_json keeps its keys in the order they are first set, so these three lead the
    // document and the warnings close it.
    SetJson document = {
        {"version", 1}, {"action", action}, {"file", escaped_name(request.file_name)}};
    for (const auto &member : members.items())
        document[member.key()] = member.value();
    // The two arrays run in step: the id at an index belongs to the text at the same index. A
    // warning said after this call is not in the document.
    SetJson warnings = SetJson::array();
    SetJson ids = SetJson::array();
    for (const SaidWarning &said : warnings_said()) {
        warnings.push_back(escaped_text(said.text));
        ids.push_back(warning_id(said.id));
    }
    document["warnings"] = std::move(warnings);
    document["warning_ids"] = std::move(ids);
    std::string out = document.dump(2) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}
