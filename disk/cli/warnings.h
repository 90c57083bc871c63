// The warnings of a run: every "*Warning: " line goes out through warn(),
// which also keeps its text and its id, so that kelmo --json can give them
// back. The ids are one closed list, stable once chosen, which kelmo.json(5)
// prints whole.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class WarningId : std::uint8_t {
    boot_flag_odd,
    no_active_partition,
    several_active_partitions,
    grub_next_stage_past_end,
    grub_next_stage_missing,
    sector_size_not_fitting,
    sector_size_undeclared,
    gpt_primary_damaged,
    gpt_missing,
    logical_chain_broken,
    partition_past_end,
    hybrid_mbr,
    partition_unreadable,
    boot_sector_lost,
    boot_sector_copy_differs,
    boot_mark_invalid,
    partition_empty,
    partition_at_sector_0,
    sector_zeros,
    hidden_sectors_differ,
    gpt_protective_mbr_only,
    picked_name_replaced,
    type_name_not_plain,
    type_names_too_large,
    word_holds_no_number,
    word_rest_ignored,
    file_short,
    file_long,
    install_file_empty,
    no_boot_signature,
    new_table_beside_gpt,
    protects_missing_gpt,
    new_partition_past_end,
    drive_in_use,
    file_system_differs,
    file_hidden_sectors_differ,
    exfat_checksum,
    boot_code_goes_on,
    changed_while_asking,
    old_table_kept,
    table_not_reread,
    partition_not_added,
    system_view_differs,
    gpt_backup_damaged,
    copy_replaces_boot_sector,
    boot_sector_replaces_copy,
    set_from_another_disk, // the last closes the list: a new id goes after it
};
inline constexpr WarningId LAST_WARNING = WarningId::set_from_another_disk;

// "grub-next-stage-missing": the id as scripts read it.
const char *warning_id(WarningId id);

// Every id, in the enum's order.
std::span<const WarningId> every_warning();

// Prints "*Warning: " and the formatted text (which ends in a line feed) on
// standard error, and keeps the text without the prefix and the line feed,
// with its id.
[[gnu::format(printf, 2, 3)]] void warn(WarningId id, const char *format, ...);

struct SaidWarning {
    WarningId id;
    std::string text;
};

// What warn() printed so far in this run, in order.
const std::vector<SaidWarning> &warnings_said();
