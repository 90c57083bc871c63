// What bootpull and secpull share: a command line whose words go by their
// place, NUMBER [DriveNo [file]], and the options beside them.
#pragma once

#include "cli/frame.h"
#include "cli/options.h"

#include <optional>
#include <string>

// The words as the command line gave them.
struct PullWords {
    std::optional<std::string> number;           // the first word, where one was given
    std::string file_name = DEFAULT_OUTPUT_NAME; // the third word, or the default
    bool named = false;                          // the command line gave the file's name
};

// Reads the words from the last to the first: the file's name (said), the
// drive (read leniently into line.drive, said), then the number's word,
// left to the tool. More than three words, none where `number_needed`, and
// a request for help in the number's place end the reading through usage().
PullWords read_pull_words(const char *tool, int argc, char **argv, CommandLine &line,
                          bool number_needed);
