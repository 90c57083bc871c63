/*
 * Answers questions about one numbered partition by its origin. The GPT case is tested first, then
 * a subpartition's label, and what remains is an MBR or EBR entry.
 */
#include "views.h"

#include "cli/frame.h"
#include "mbr/guid.h"
#include "mbr/partition_types.h"
#include "mbr/text.h"

namespace
{

constexpr std::uint64_t GPT_LEGACY_BIOS_BOOTABLE = std::uint64_t{1} << 2;

} // namespace

bool is_shown(const NumberedPartition &p)
{
    // Type 00 hides only a primary entry; other partitions with it are shown.
    return !(p.primary && p.system == MBR_TYPE_EMPTY);
}

bool is_active(const NumberedPartition &p)
{
    if (p.gpt)
        return (p.gpt_entry.attributes & GPT_LEGACY_BIOS_BOOTABLE) != 0;
    return !p.label && p.entry[PT_Active] == 0x80;
}

std::optional<std::uint64_t> last_sector(const NumberedPartition &p)
{
    if (p.sectors == 0)
        return std::nullopt;
    // Sectors 2048 to 4095 for a start of 2048 and a count of 2048; a count of 0 would wrap here.
    return p.first + (p.sectors - 1);
}

std::string partition_type_id(const NumberedPartition &p)
{
    if (p.gpt)
        return guid_text(p.gpt_entry.type_guid);
    if (p.label && *p.label != LabelKind::minix)
        return {};
    return formatted("%02X", static_cast<unsigned>(p.system));
}

std::string partition_name(const NumberedPartition &p)
{
    if (p.gpt)
        return escaped_text(gpt_name_utf8(p.gpt_entry.name));
    if (p.label)
        return escaped_text(subpartition_description(*p.label, p.subpartition));
    return {};
}
