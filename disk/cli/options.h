// The command line of every tool: options as getopt users expect them beside
// the positional forms the tools always took. Refusals print their line and
// end the run through usage().
#pragma once

#include <span>
#include <string>
#include <vector>

struct OptionSpec {
    char short_name;       // '\0' when there is none
    const char *long_name; // without the leading "--"; nullptr when there is none
    bool takes_value;
    int id; // the tool's own
};

struct Option {
    int id;
    std::string value;
};

struct Arguments {
    std::vector<Option> options; // in the order given
    std::vector<std::string> positional;
    // The line of a refused word ("TOOL: unknown option 'WORD'"), empty when
    // none was; the positional words before it are those read so far.
    std::string refusal;
};

enum class OptionPlaces {
    // Options anywhere; a short option is "-" and its first letter (kelmo's
    // "-backup FILE" is "-b FILE") and takes the next argument, never an
    // attached value; any other word that starts with "-" is an unknown option.
    anywhere,
    // Only the listed words before the first positional argument; anything
    // else is the first positional argument ("-1" stays a number).
    leading,
};

// Reads argv[1..argc) against specs: "--NAME VALUE", "--NAME=VALUE", "-X VALUE",
// and "--" to end the options, up to the first unknown option or missing
// value ("TOOL: unknown option 'WORD'", "TOOL: option 'WORD' needs a value").
Arguments read_arguments(const char *tool, int argc, char **argv, std::span<const OptionSpec> specs,
                         OptionPlaces places);

// Prints the refusal, if any, and ends the run through usage(); the tool
// calls it once the positional words before it have said what they say.
void end_if_refused(const Arguments &arguments);
