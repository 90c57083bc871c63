/*
 * Sorts the words of a command line into recognised options and positional words, then applies the
 * options that choose a disk. read_arguments scans from left to right and stores its first refusal
 * instead of printing it, so a tool can still act on the words before it until end_if_refused ends
 * the run. take_disk_option collects the path and sector size in a DiskChoice, and use_disk_choice
 * turns that into the run's drives once the drive number is known.
 */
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

const OptionEntry *short_option(std::span<const OptionEntry> known, char letter)
{
    auto found = std::ranges::find_if(
        known, [letter](const OptionEntry &entry) { return entry.short_name == letter; });
    // Entries without a short name store '\0', so a '\0' letter would match the first of them; it
    // is turned away here.
    return letter == '\0' || found == known.end() ? nullptr : &*found;
}

// The option a word names, or nullptr when it is no option of the list. Sets
// value and has_value for "--NAME=VALUE".
const OptionEntry *option_of(std::span<const OptionEntry> known, std::string_view word,
                             OptionPlaces places, std::string &value, bool &has_value)
{
    has_value = false;
    if (word.starts_with("--")) {
        std::string_view name = word.substr(2);
        std::size_t equals = name.find('=');
        // Only the first '=' splits the word: "--disk=a=b" is the option disk with the value
        // "a=b". Without one, equals is npos and substr takes the whole name.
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
    if (places == OptionPlaces::leading && word.size() != 2)
        return nullptr;
    return short_option(known, word[1]);
}

} // namespace

Arguments read_arguments(const char *tool, int argc, char **argv,
                         std::span<const OptionEntry> known, OptionPlaces places)
{
    Arguments arguments;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view word = argv[i];
        bool may_be_option =
            !options_end && (places == OptionPlaces::anywhere || arguments.positional.empty());
        if (!may_be_option) {
            arguments.positional.emplace_back(word);
            continue;
        }
        // Tested before option_of, which would look "--" up as a long option with an empty name.
        if (word == "--") {
            options_end = true;
            continue;
        }
        std::string value;
        bool has_value = false;
        const OptionEntry *entry = option_of(known, word, places, value, has_value);
        if (entry == nullptr) {
            if (places == OptionPlaces::anywhere && word.starts_with("-")) {
                arguments.refusal = formatted("%s: unknown option '%s'\n", tool, argv[i]);
                return arguments;
            }
            // Under OptionPlaces::leading this word also closes the options, because positional is
            // no longer empty on the next turn.
            arguments.positional.emplace_back(word);
            continue;
        }
        // has_value tells "--disk=", whose value is given and empty, from "--disk", which takes
        // the next word.
        if (entry->takes_value && !has_value) {
            if (i + 1 >= argc) {
                arguments.refusal = formatted("%s: option '%s' needs a value\n", tool, argv[i]);
                return arguments;
            }
            // The next word is taken whatever it looks like, even "--" or another option's name,
            // and the loop then steps past it.
            value = argv[++i];
        }
        arguments.options.push_back({entry->id, value});
    }
    return arguments;
}

void end_if_refused(const Arguments &arguments)
{
    if (arguments.refusal.empty())
        return;
    std::fputs(arguments.refusal.c_str(), stderr);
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
    // The digit search admits nothing but 0 to 9, so a sign or trailing letters are refused even
    // where a number was scanned. "4096" passes; "1000" is no power of two and ends the run.
    std::size_t digits = option.value.find_first_not_of("0123456789");
    if (size.status != ScanStatus::number || digits != std::string::npos ||
        !is_valid_sector_size(static_cast<std::size_t>(size.value))) {
        std::fprintf(stderr, "%s: option '--sector-size' needs a power of two from 512 to 65536\n",
                     tool);
        usage();
    }
    choice.sector_size = static_cast<std::uint32_t>(size.value);
    return true;
}

int use_disk_choice(const char *tool, const DiskChoice &choice, std::uint32_t drive_value)
{
    // An empty path means no disk was named, and "--disk=" counts as that too.
    if (choice.path.empty()) {
        if (choice.sector_size != 0) {
            std::fprintf(stderr, "%s: option '--sector-size' needs --disk\n", tool);
            usage();
        }
        return use_device_map();
    }
    use_disk(drive_of(drive_value), choice.path, choice.sector_size);
    return 0;
}

std::vector<std::string> read_positional_arguments(const char *tool, int argc, char **argv,
                                                   DiskChoice &disk)
{
    const OptionEntry options[] = {DISK_OPTION, SECTOR_SIZE_OPTION};
    Arguments arguments = read_arguments(tool, argc, argv, options, OptionPlaces::leading);
    end_if_refused(arguments);
    // The table holds just the two disk options, so the result of take_disk_option needs no check.
    // When an option is repeated, the last one wins.
    for (const Option &option : arguments.options)
        take_disk_option(tool, option, disk);
    return arguments.positional;
}
