// The files a sector is saved to, and the regular-file-only open of an input:
// the platform seam. One implementation per platform (output_file_posix.cpp,
// output_file_win32.cpp). A regular file is replaced whole: the sector goes to
// a new file in the same directory, is made durable and only then takes the
// name, so a failed run leaves every file as it was. Nothing here prints;
// failures come back with errno telling why.
#pragma once

#include "sector.h"

#include <cstdint>
#include <cstdio>
#include <string>

enum class OutputWay {
    replace,  // a new file of the run's own, renamed over the target
    in_place, // no new file could be made: the existing one, rewritten from its start
    direct,   // no file (a terminal, a pipe, the null device): written as it is
};

enum class OutputOpen {
    opened,
    failed, // errno tells why
    disk,   // a block device: a sector file never goes to a disk
};

struct OutputFile {
    std::intptr_t handle = -1;
    OutputWay way = OutputWay::direct;
    std::string target;    // the file the name stands for, symbolic links followed
    std::string temporary; // the run's own new file (replace only)
};

// Prepares the output before anything is read, so a name that cannot be
// written fails first.
OutputOpen open_output(const std::string &name, OutputFile &file);

// Writes the sector from the start of the output; a file is then durable and
// holds nothing else: 0, or -1 with errno.
int write_output(const OutputFile &file, ConstSectorSpan sector);

// Closes the handle: 0, or -1 with errno; the handle is gone either way.
int close_output(OutputFile &file);

// Puts the run's own written file under the target's name and makes the
// rename durable: 0, or -1 with errno. Only for the replace way.
int rename_output(OutputFile &file);

// Removes the run's own temporary file, if any; nothing else is ever removed.
void remove_temporary(OutputFile &file);

// An existing regular file (after following links) opened for binary reading;
// nullptr for anything else, so a pipe or a device never blocks a reader.
std::FILE *open_regular_file(const char *path);
