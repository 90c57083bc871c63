/*
 * Turns a numbered partition, or what it holds, into the values a listing prints. Where the answer
 * depends on the kind of table, table_format picks the case, and a case with nothing to tell
 * breaks out to the false or empty text after the switch. The functions keep no state here and can
 * be called in any order.
 */
#include "views.h"

#include "cli/frame.h"
#include "mbr/guid.h"
#include "mbr/text.h"

namespace
{

constexpr std::uint64_t GPT_LEGACY_BIOS_BOOTABLE = std::uint64_t{1} << 2;

} // namespace

bool is_shown(const NumberedPartition &p)
{
    return !is_unused_entry(p);
}

bool is_active(const NumberedPartition &p)
{
    switch (table_format(p.kind).form) {
    case EntryForm::mbr_entry:
        return p.entry[PT_Active] == 0x80;
    case EntryForm::gpt_entry:
        return (p.gpt_entry.attributes & GPT_LEGACY_BIOS_BOOTABLE) != 0;
    case EntryForm::subpartition:
        break;
    }
    return false;
}

std::optional<std::uint64_t> last_sector(const NumberedPartition &p)
{
    // Tested before the subtraction, which has no meaning for an empty partition. With first 2048
    // and 2048 sectors the result is 2048 + 2047 = 4095.
    if (p.sectors == 0)
        return std::nullopt;
    return p.first + (p.sectors - 1);
}

std::string partition_type_id(const NumberedPartition &p)
{
    switch (table_format(p.kind).types) {
    case TypeIds::mbr_system:
        return formatted("%02X", static_cast<unsigned>(p.system));
    case TypeIds::guid:
        return guid_text(p.gpt_entry.type_guid);
    case TypeIds::own:
        break;
    }
    return {};
}

std::string holds_column(const PartitionHolds &holds)
{
    if (holds.state == HoldsState::unreadable)
        return "-";
    std::string text = contents_short_name(holds.record.contents);
    if (!holds.record.label.empty()) {
        text += ' ';
        text += escaped_text(holds.record.label);
    }
    return text;
}

std::string partition_name(const NumberedPartition &p)
{
    switch (table_format(p.kind).form) {
    case EntryForm::mbr_entry:
        break;
    case EntryForm::gpt_entry:
        return escaped_text(gpt_name_utf8(p.gpt_entry.name));
    case EntryForm::subpartition:
        return escaped_text(subpartition_description(p.kind, p.subpartition));
    }
    return {};
}
