// The files a sector is saved to: the platform seam. One implementation per platform
// (posix/output_file.cpp, win32/output_file.cpp). A regular file is replaced whole: the sector goes
// to a new file in the same directory, is made durable and only then takes the name, so a failed
// run leaves every file as it was. Names are looked at once and the rest is done on the handles: a
// name swapped meanwhile never makes a save touch another file than the one at that name or its own
// temporary file. Nothing here prints; failures come back with errno telling why.
#pragma once

#include "files/file_id.h"
#include "files/file_status.h"
#include "files/native_path.h"
#include "mbr/sector.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class OutputWay {
    replace,  // a new file of the run's own, renamed over the target
    in_place, // no new file could be made: the existing one, rewritten from its start
    direct,   // nothing to replace (a terminal, a pipe, the null device, one of the run's own
              // descriptors): written where it stands, a regular file then flushed
};

// The output name that stands for standard output.
inline constexpr const char *STANDARD_OUTPUT_NAME = "-";

// The name of a run's temporary file beside a target: ".sector-XXXXXXXX.tmp"
// from the run's seed (its process id and a clock, mixed), another for each
// of TEMPORARY_TRIES tries.
inline constexpr unsigned TEMPORARY_TRIES = 100;
std::string temporary_name(unsigned process, unsigned clock, unsigned attempt);

struct OutputFile {
    OutputWay way = OutputWay::direct;
    std::intptr_t handle = -1;    // what the sector is written to
    std::intptr_t directory = -1; // POSIX: the directory the target is replaced in
    NativePath target;            // the target's name in that directory (Windows: its path)
    NativePath temporary;         // the run's own new file beside the target (replace only)
    FileId identity;              // the file replaced or rewritten, or the stream written to
    bool standard_output = false; // written through standard output's own descriptor
    // What the replacement keeps of the file it replaces.
    bool replaces = false;
    unsigned mode = 0;  // permission bits
    unsigned owner = 0; // POSIX user and group
    unsigned group = 0;
    unsigned attributes = 0;            // Windows: hidden, system and archive
    std::vector<std::uint8_t> security; // Windows: the security descriptor, self-relative
    // What the file replaced or rewritten held: its length and its first
    // bytes (up to a saved sector), read when old_read says so (always in
    // place, where they are put back when the write fails).
    std::vector<std::uint8_t> old_bytes;
    std::uint64_t old_length = 0;
    bool old_read = false;
    int restore_error = 0; // errno of a failed attempt to put them back
};

// Prepares the output before anything is read, so a name that cannot be
// written fails first. "-", and a name that reaches one of the run's own
// open descriptors (POSIX: /dev/stdout, /dev/fd/N; a file that standard
// output is open on), is written through that descriptor: at its offset and
// as it was opened (appending), nothing replaced or cut. An existing
// regular file longer than largest_replaced bytes is neither replaced nor
// rewritten: too_large, with its length in old_length.
FileStatus open_output(const std::string &name, OutputFile &file, std::uint64_t largest_replaced);

// True when the output replaces a regular file that held other bytes than
// `data`, or whose bytes could not be read.
bool replaces_other_bytes(const OutputFile &file, std::span<const std::uint8_t> data);

// Writes the sector from the start of the output; a file is then durable and
// holds nothing else. A failed in-place write puts the old bytes back first
// (restore_error says when that failed too).
FileStatus write_output(OutputFile &file, ConstSectorSpan sector);

// Puts the run's own written file under the target's name, gives it what it
// keeps of the file replaced and makes the rename durable: 0, or -1 with
// errno. Only for the replace way, before close_output.
FileStatus rename_output(OutputFile &file);

// Closes the handle; it is gone whatever the status.
FileStatus close_output(OutputFile &file);

// Removes the run's own temporary file, if any, and lets go of the
// directory; nothing else is ever removed.
void remove_temporary(OutputFile &file);

// True when the output is the file or stream that standard output reaches.
bool is_standard_output(const OutputFile &file);

// The platform's part of an in-place rewrite (the rewrite itself is shared):
// each returns 0, or -1 with errno. write_at tells in `done` how much was
// written when it fails.
int write_at(std::intptr_t handle, std::span<const std::uint8_t> data, std::uint64_t offset,
             std::size_t &done);
int flush_file(std::intptr_t handle);
int cut_file(std::intptr_t handle, std::uint64_t length);

// The in-place way of write_output, over those three.
int write_in_place(OutputFile &file, ConstSectorSpan sector);
