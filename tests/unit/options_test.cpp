/*
 * Feeds command lines to read_arguments with a small option table and checks what it makes of
 * them. read() turns a list of words into an argv, passes it on with TABLE_ROWS and flattens the
 * result into strings, which the one test compares with its cases. The rows decide the outcome:
 * the kind says which options may stand together and by_first_letter how loosely a short one is
 * matched, while OptionPlaces settles whether a word with a single dash has to be an option.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace
{

// The ids are printed in the expected strings, so their order matters: 0=f is --backup with the
// value f, 4= is --yes, and the disk option shows as 1000.
enum { FIRST, LATER, TABLE, JSON, YES, PART, DISK = OPT_DISK };

// A tool's table with a row of each kind: an action of a later release is
// one row like any other.
constexpr OptionEntry TABLE_ROWS[] = {
    {.long_name = "backup",
     .id = FIRST,
     .short_name = 'b',
     .takes_value = true,
     .kind = OptionKind::replaceable_action,
     .by_first_letter = true},
    {.long_name = "compare",
     .id = LATER,
     .short_name = '\0',
     .takes_value = true,
     .kind = OptionKind::sole_action},
    {.long_name = "table",
     .id = TABLE,
     .short_name = '\0',
     .takes_value = false,
     .kind = OptionKind::view},
    {.long_name = "json",
     .id = JSON,
     .short_name = '\0',
     .takes_value = false,
     .kind = OptionKind::json},
    {.long_name = "yes", .id = YES, .short_name = 'y', .takes_value = false},
    {.long_name = "partition", .id = PART, .short_name = 'p', .takes_value = true},
    DISK_OPTION,
};

// refusal is the whole message with its newline, empty for a line that is accepted.
struct Case {
    std::vector<const char *> words;
    OptionPlaces places;
    std::string taken;      // "id=value" of each option, blank-separated, when none is refused
    std::string positional; // blank-separated
    std::string refusal;
};

// Returns the options taken and appends to positional, which the caller passes in empty. An option
// without a value still shows its equals sign, as in 4=.
std::string read(const Case &c, std::string &positional, std::string &refusal)
{
    // argv[0] is the tool's name, as in main. The casts fit string literals to char pointers;
    // nothing may be written through them.
    std::vector<char *> argv{const_cast<char *>("t")};
    for (const char *word : c.words)
        argv.push_back(const_cast<char *>(word));
    Arguments arguments =
        read_arguments("t", static_cast<int>(argv.size()), argv.data(), TABLE_ROWS, c.places);
    std::string taken;
    for (const Option &option : arguments.options) {
        if (!taken.empty())
            taken += ' ';
        taken += std::to_string(option.id);
        taken += '=';
        taken += option.value;
    }
    for (const std::string &word : arguments.positional) {
        if (!positional.empty())
            positional += ' ';
        positional += word;
    }
    refusal = arguments.refusal;
    return taken;
}

TEST(Options, ReadByTheirRowsKindAndPlace)
{
    constexpr OptionPlaces ANY = OptionPlaces::anywhere;
    // With this a single-dash word such as -5 or -dx is positional, yet -d still names the disk,
    // and an unknown word with two dashes is still refused.
    constexpr OptionPlaces NUMBERS = OptionPlaces::beside_numbers;
    // Of the kinds, --backup may be repeated but not joined by another action, --compare is
    // refused even beside itself, and --table goes with neither an action nor --json. --json does
    // go with an action, so in --json -b f --compare c the refusal names the two actions. In such
    // a clash the attached value is left out: --compare=c appears as '--compare'.
    const Case cases[] = {
        // the first release's letter rule; later short options are exact
        {{"-backup", "f", "81"}, ANY, "0=f", "81", ""},
        {{"-yn"}, ANY, "", "", "t: unknown option '-yn'\n"},
        {{"-yes-please"}, ANY, "", "", "t: unknown option '-yes-please'\n"},
        {{"-y", "-p", "3"}, ANY, "4= 5=3", "", ""},
        {{"-p3"}, ANY, "", "", "t: unknown option '-p3'\n"},
        // an empty value is no value
        {{"-p", ""}, ANY, "", "", "t: option '-p' needs a value\n"},
        {{"--partition="}, ANY, "", "", "t: option '--partition=' needs a value\n"},
        {{"--disk", ""}, NUMBERS, "", "", "t: option '--disk' needs a value\n"},
        // views, --json and actions
        {{"-b", "f", "-b", "g"}, ANY, "0=f 0=g", "", ""},
        {{"--json", "-b", "f", "--compare", "c"},
         ANY,
         "",
         "",
         "t: options '-b' and '--compare' cannot be combined\n"},
        {{"--compare=c", "-backup", "f"},
         ANY,
         "",
         "",
         "t: options '--compare' and '-backup' cannot be combined\n"},
        {{"--compare", "c", "--compare", "d"},
         ANY,
         "",
         "",
         "t: options '--compare' and '--compare' cannot be combined\n"},
        {{"--json", "--compare", "c", "-y"}, ANY, "3= 1=c 4=", "", ""},
        {{"--table", "--table"}, ANY, "2= 2=", "", ""},
        {{"--table", "--json"},
         ANY,
         "",
         "",
         "t: options '--table' and '--json' cannot be combined\n"},
        {{"--json", "--table"},
         ANY,
         "",
         "",
         "t: options '--json' and '--table' cannot be combined\n"},
        {{"--backup=f", "--table"},
         ANY,
         "",
         "",
         "t: options '--backup' and '--table' cannot be combined\n"},
        {{"--table", "--compare", "c"},
         ANY,
         "",
         "",
         "t: options '--table' and '--compare' cannot be combined\n"},
        // "--" ends the options
        {{"--", "-b", "--table"}, ANY, "", "-b --table", ""},
        // beside numbers: the options anywhere, a single dash a word
        {{"1", "--disk", "d.img", "80"}, NUMBERS, "1000=d.img", "1 80", ""},
        {{"-5", "-h", "-", "-dx", "-d", "d.img"}, NUMBERS, "1000=d.img", "-5 -h - -dx", ""},
        {{"1", "--disks", "d.img"}, NUMBERS, "", "1", "t: unknown option '--disks'\n"},
        {{"--", "--x.sec"}, NUMBERS, "", "--x.sec", ""},
    };
    for (const Case &c : cases) {
        std::string positional;
        std::string refusal;
        std::string shown;
        for (const char *word : c.words)
            shown += std::string(" '") + word + "'";
        std::string taken = read(c, positional, refusal);
        // A refused line's options before the word are the tool's to ignore.
        if (c.refusal.empty()) {
            EXPECT_EQ(taken, c.taken) << shown;
        }
        // Compared after a refusal too: words before the refused one are kept, as the 1 in front
        // of --disks.
        EXPECT_EQ(positional, c.positional) << shown;
        EXPECT_EQ(refusal, c.refusal) << shown;
    }
}

} // namespace
