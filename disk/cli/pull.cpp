/*
 * Sorts the positional words into a PullWords, in which a word not given keeps its default and an
 * empty `number` tells the tool that none came.
 */
#include "cli/pull.h"

#include <vector>

PullWords read_pull_words(const char *tool, int argc, char **argv, CommandLine &line,
                          bool number_needed)
{
    const std::vector<std::string> args = read_positional_arguments(tool, argc, argv, line.disk);
    // Counted first, so a command line of the wrong length is refused before any word is reported.
    if (args.size() > 3 || (number_needed && args.empty()))
        usage();
    PullWords words;
    if (args.size() == 3) {
        words.file_name = args[2];
        words.named = true;
        say("* Using filename '%s'.\n", words.file_name.c_str());
    }
    if (args.size() >= 2)
        read_drive_argument(tool, args[1].c_str(), line.drive, true);
    // Help is never a save.
    if (!args.empty() && is_help_request(args[0]))
        usage();
    if (!args.empty())
        words.number = args[0];
    return words;
}
