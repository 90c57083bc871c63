#include "cli/options.h"

#include "cli/disk_report.h"
#include "cli/frame.h"
#include "device/device_map.h"
#include "mbr/numbers.h"
#include "mbr/sector.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace
{

// The result points into the caller's table, so the table must outlive it. Entries without a long
// name are skipped before the comparison, which would otherwise read through a null pointer.
const OptionEntry *long_option(std::span<const OptionEntry> known, std::string_view name)
{
    auto found = std::ranges::find_if(known, [name](const OptionEntry &entry) {
        return entry.long_name != nullptr && name == entry.long_name;
    });
    return found == known.end() ? nullptr : &*found;
}

// "-X", or for an option of the first release any word that begins with it.
const OptionEntry *short_option(std::span<const OptionEntry> known, std::string_view word)
{
    auto found = std::ranges::find_if(known, [word](const OptionEntry &entry) {
        return entry.short_name != '\0' && word[1] == entry.short_name &&
               (word.size() == 2 || entry.by_first_letter);
    });
    return found == known.end() ? nullptr : &*found;
}

// The option a word names, or nullptr when it is no option of the list. Sets
// value and has_value for "--NAME=VALUE".
const OptionEntry *option_of(std::span<const OptionEntry> known, std::string_view word,
                             std::string &value, bool &has_value)
{
    has_value = false;
    if (word.starts_with("--")) {
        std::string_view name = word.substr(2);
        std::size_t equals = name.find('=');
        const OptionEntry *entry = long_option(known, name.substr(0, equals));
        if (entry != nullptr && equals != std::string_view::npos) {
            // A value given to an option that takes none makes the word unknown.
            if (!entry->takes_value)
                return nullptr;
            value = name.substr(equals + 1);
            has_value = true;
        }
        return entry;
    }
    if (word.size() < 2 || word[0] != '-')
        return nullptr;
    return short_option(known, word);
}

// An option as the user typed it, without an attached value.
struct Typed {
    const OptionEntry *entry = nullptr;
    std::string word;
};

// The views, --json and the action given so far, for the rule of which go together.
struct Mix {
    Typed view;
    Typed json;
    Typed action;
};

// The earlier option that the new one cannot go with, if any, and the new
// one kept. A view goes with nothing but itself; --json goes with any
// action; the replaceable actions replace one another, a sole action goes
// with no other action.
const Typed *clash(Mix &mix, const Typed &option)
{
    const Typed *earlier = nullptr;
    switch (option.entry->kind) {
    case OptionKind::setting:
        return nullptr;
    case OptionKind::view:
        if (mix.view.entry != nullptr && mix.view.entry != option.entry)
            earlier = &mix.view;
        else if (mix.json.entry != nullptr)
            earlier = &mix.json;
        else if (mix.action.entry != nullptr)
            earlier = &mix.action;
        if (earlier == nullptr)
            mix.view = option;
        return earlier;
    case OptionKind::json:
        if (mix.view.entry != nullptr)
            return &mix.view;
        mix.json = option;
        return nullptr;
    case OptionKind::replaceable_action:
    case OptionKind::sole_action:
        if (mix.view.entry != nullptr)
            earlier = &mix.view;
        else if (mix.action.entry != nullptr && (option.entry->kind == OptionKind::sole_action ||
                                                 mix.action.entry->kind == OptionKind::sole_action))
            earlier = &mix.action;
        if (earlier == nullptr)
            mix.action = option;
        return earlier;
    }
    return nullptr;
}

} // namespace

Arguments read_arguments(const char *tool, int argc, char **argv,
                         std::span<const OptionEntry> known, OptionPlaces places)
{
    Arguments arguments;
    Mix mix;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view word = argv[i];
        if (options_end) {
            arguments.positional.emplace_back(word);
            continue;
        }
        if (word == "--") {
            options_end = true;
            continue;
        }
        std::string value;
        bool has_value = false;
        const OptionEntry *entry = option_of(known, word, value, has_value);
        if (entry == nullptr) {
            if (word.starts_with("--") ||
                (places == OptionPlaces::anywhere && word.starts_with("-"))) {
                arguments.refusal = formatted("%s: unknown option '%s'\n", tool, argv[i]);
                return arguments;
            }
            arguments.positional.emplace_back(word);
            continue;
        }
        const char *typed = argv[i];
        if (entry->takes_value && !has_value) {
            if (i + 1 >= argc) {
                arguments.refusal = formatted("%s: option '%s' needs a value\n", tool, typed);
                return arguments;
            }
            value = argv[++i];
        }
        // An empty word is what an unset variable gives: no value at all.
        if (entry->takes_value && value.empty()) {
            arguments.refusal = formatted("%s: option '%s' needs a value\n", tool, typed);
            return arguments;
        }
        Typed option{entry, std::string(word.substr(0, word.find('=')))};
        if (const Typed *earlier = clash(mix, option)) {
            arguments.refusal = formatted("%s: options '%s' and '%s' cannot be combined\n", tool,
                                          earlier->word.c_str(), option.word.c_str());
            return arguments;
        }
        arguments.options.push_back({entry->id, value});
    }
    return arguments;
}

void end_if_refused(const Arguments &arguments)
{
    if (arguments.refusal.empty())
        return;
    say("%s", arguments.refusal.c_str());
    usage();
}

bool take_disk_option(const char *tool, const Option &option, DiskChoice &choice)
{
    if (option.id == OPT_DISK) {
        choice.path = option.value;
        return true;
    }
    if (option.id != OPT_SECTOR_SIZE)
        return false;
    Scanned<std::int64_t> size = scan_decimal(option.value, 0, MAX_SECTOR_SIZE);
    if (size.status != ScanStatus::number || !is_whole_decimal(option.value) ||
        !is_valid_sector_size(static_cast<std::size_t>(size.value))) {
        say("%s: option '--sector-size' needs a power of two from 512 to 65536\n", tool);
        usage();
    }
    choice.sector_size = static_cast<std::uint32_t>(size.value);
    return true;
}

void check_disk_choice(const char *tool, const DiskChoice &choice)
{
    if (choice.path.empty() && choice.sector_size != 0) {
        say("%s: option '--sector-size' needs --disk\n", tool);
        usage();
    }
}

std::string take_disk_choice(const DiskChoice &choice, std::uint32_t drive_number)
{
    if (choice.path.empty())
        return take_device_map();
    use_disk(drive_of(drive_number), choice.path, choice.sector_size);
    return {};
}

std::vector<std::string> read_positional_arguments(const char *tool, int argc, char **argv,
                                                   DiskChoice &disk)
{
    Arguments arguments =
        read_arguments(tool, argc, argv, PLACED_WORD_OPTIONS, OptionPlaces::beside_numbers);
    // The disk named before a refused word is the one the streams are checked against.
    for (const Option &option : arguments.options)
        if (option.id == OPT_DISK)
            take_disk_option(tool, option, disk);
    end_if_refused(arguments);
    for (const Option &option : arguments.options)
        take_disk_option(tool, option, disk);
    return arguments.positional;
}
