#include "cli/options.h"

#include "cli/frame.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace
{

const OptionSpec *long_option(std::span<const OptionSpec> specs, std::string_view name)
{
    auto found = std::ranges::find_if(specs, [name](const OptionSpec &spec) {
        return spec.long_name != nullptr && name == spec.long_name;
    });
    return found == specs.end() ? nullptr : &*found;
}

const OptionSpec *short_option(std::span<const OptionSpec> specs, char letter)
{
    auto found = std::ranges::find_if(
        specs, [letter](const OptionSpec &spec) { return spec.short_name == letter; });
    return letter == '\0' || found == specs.end() ? nullptr : &*found;
}

// The option a word names, or nullptr when it is no option of the list. Sets
// value and has_value for "--NAME=VALUE".
const OptionSpec *option_of(std::span<const OptionSpec> specs, std::string_view word,
                            OptionPlaces places, std::string &value, bool &has_value)
{
    has_value = false;
    if (word.starts_with("--")) {
        std::string_view name = word.substr(2);
        std::size_t equals = name.find('=');
        const OptionSpec *spec = long_option(specs, name.substr(0, equals));
        if (spec != nullptr && equals != std::string_view::npos) {
            // A value given to an option that takes none makes the word unknown.
            if (!spec->takes_value)
                return nullptr;
            value = name.substr(equals + 1);
            has_value = true;
        }
        return spec;
    }
    if (word.size() < 2 || word[0] != '-')
        return nullptr;
    if (places == OptionPlaces::leading && word.size() != 2)
        return nullptr;
    return short_option(specs, word[1]);
}

} // namespace

Arguments read_arguments(const char *tool, int argc, char **argv, std::span<const OptionSpec> specs,
                         OptionPlaces places)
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
        if (word == "--") {
            options_end = true;
            continue;
        }
        std::string value;
        bool has_value = false;
        const OptionSpec *spec = option_of(specs, word, places, value, has_value);
        if (spec == nullptr) {
            if (places == OptionPlaces::anywhere && word.starts_with("-")) {
                arguments.refusal = formatted("%s: unknown option '%s'\n", tool, argv[i]);
                return arguments;
            }
            arguments.positional.emplace_back(word);
            continue;
        }
        if (spec->takes_value && !has_value) {
            if (i + 1 >= argc) {
                arguments.refusal = formatted("%s: option '%s' needs a value\n", tool, argv[i]);
                return arguments;
            }
            value = argv[++i];
        }
        arguments.options.push_back({spec->id, value});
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
