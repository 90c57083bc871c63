/*
 * Prints a run's warnings as they arise and records each with its id in one list, in the order of
 * the calls. Text takes one path: warn() formats it once, hands it to say(), then stores it, so
 * the list holds just what was said before it is read. The two id functions touch none of that
 * state; they work from the enum alone.
 */
#include "cli/warnings.h"

#include "cli/frame.h"

#include <cstdarg>
#include <cstdio>

namespace
{

// Only warn() adds entries and nothing removes them, so a position in the list keeps its meaning
// for the rest of the run.
std::vector<SaidWarning> said;

} // namespace

const char *warning_id(WarningId id)
{
    // Without a default label, a compiler that checks switches over enums can point out a new
    // enumerator that has no text yet.
    switch (id) {
    case WarningId::boot_flag_odd:
        return "boot-flag-odd";
    case WarningId::no_active_partition:
        return "no-active-partition";
    case WarningId::several_active_partitions:
        return "several-active-partitions";
    case WarningId::grub_next_stage_past_end:
        return "grub-next-stage-past-end";
    case WarningId::grub_next_stage_missing:
        return "grub-next-stage-missing";
    case WarningId::sector_size_not_fitting:
        return "sector-size-not-fitting";
    case WarningId::sector_size_undeclared:
        return "sector-size-undeclared";
    case WarningId::gpt_primary_damaged:
        return "gpt-primary-damaged";
    case WarningId::gpt_missing:
        return "gpt-missing";
    case WarningId::logical_chain_broken:
        return "logical-chain-broken";
    case WarningId::partition_past_end:
        return "partition-past-end";
    case WarningId::hybrid_mbr:
        return "hybrid-mbr";
    case WarningId::partition_unreadable:
        return "partition-unreadable";
    case WarningId::boot_sector_lost:
        return "boot-sector-lost";
    case WarningId::boot_sector_copy_differs:
        return "boot-sector-copy-differs";
    case WarningId::boot_mark_invalid:
        return "boot-mark-invalid";
    case WarningId::partition_empty:
        return "partition-empty";
    case WarningId::partition_at_sector_0:
        return "partition-at-sector-0";
    case WarningId::sector_zeros:
        return "sector-zeros";
    case WarningId::hidden_sectors_differ:
        return "hidden-sectors-differ";
    case WarningId::gpt_protective_mbr_only:
        return "gpt-protective-mbr-only";
    case WarningId::picked_name_replaced:
        return "picked-name-replaced";
    case WarningId::type_name_not_plain:
        return "type-name-not-plain";
    case WarningId::type_names_too_large:
        return "type-names-too-large";
    case WarningId::word_holds_no_number:
        return "word-holds-no-number";
    case WarningId::word_rest_ignored:
        return "word-rest-ignored";
    case WarningId::file_short:
        return "file-short";
    case WarningId::file_long:
        return "file-long";
    case WarningId::install_file_empty:
        return "install-file-empty";
    case WarningId::no_boot_signature:
        return "no-boot-signature";
    case WarningId::new_table_beside_gpt:
        return "new-table-beside-gpt";
    case WarningId::protects_missing_gpt:
        return "protects-missing-gpt";
    case WarningId::new_partition_past_end:
        return "new-partition-past-end";
    case WarningId::drive_in_use:
        return "drive-in-use";
    case WarningId::file_system_differs:
        return "file-system-differs";
    case WarningId::file_hidden_sectors_differ:
        return "file-hidden-sectors-differ";
    case WarningId::exfat_checksum:
        return "exfat-checksum";
    case WarningId::boot_code_goes_on:
        return "boot-code-goes-on";
    case WarningId::changed_while_asking:
        return "changed-while-asking";
    case WarningId::old_table_kept:
        return "old-table-kept";
    case WarningId::table_not_reread:
        return "table-not-reread";
    case WarningId::partition_not_added:
        return "partition-not-added";
    case WarningId::system_view_differs:
        return "system-view-differs";
    case WarningId::gpt_backup_damaged:
        return "gpt-backup-damaged";
    case WarningId::copy_replaces_boot_sector:
        return "copy-replaces-boot-sector";
    case WarningId::boot_sector_replaces_copy:
        return "boot-sector-replaces-copy";
    case WarningId::set_from_another_disk:
        return "set-from-another-disk";
    }
    // Reached only by a value that is no enumerator, such as one cast from a larger number.
    return "unknown";
}

std::span<const WarningId> every_warning()
{
    // Built on the first call and kept for the whole run, since the returned span points into this
    // vector and owns nothing.
    static const std::vector<WarningId> every = [] {
        std::vector<WarningId> ids;
        // Counts on enumerators that run from 0 without gaps, and on LAST_WARNING naming the last:
        // an id added after it would be left out here.
        for (unsigned i = 0; i <= static_cast<unsigned>(LAST_WARNING); ++i)
            ids.push_back(static_cast<WarningId>(i));
        return ids;
    }();
    return every;
}

void warn(WarningId id, const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::string text = vformatted(format, args);
    va_end(args);
    // The finished text goes in as an argument, not as the format, so a percent sign in it, as in
    // "50% read", is not taken for a conversion.
    say("*Warning: %s", text.c_str());
    // Takes off one line feed at most: "short\n" is kept as "short". The empty test comes first
    // because back() needs a character.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    said.push_back({id, std::move(text)});
}

// The reference is to the live list: a later warn() shows up in it and may move its elements, so
// pointers and iterators into it don't outlast that call.
const std::vector<SaidWarning> &warnings_said()
{
    return said;
}
