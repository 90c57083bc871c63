// The files a save writes: the platform seam. One implementation per
// platform (posix/output_file.cpp, win32/output_file.cpp), and the moves
// they share (output_file.cpp). Names are looked at once and the rest is
// done on the handles: a name swapped meanwhile never makes a save touch
// another file than the one at that name or its own temporary file.
// Nothing here prints; failures come back with errno telling why.
//
// The states of a save and the moves between them. open_output looks at
// the name and takes one of three ways; save_output then makes the moves of
// that way in their order, and stops at the first that fails:
//
//   replace (a regular file at the name, or a name still free)
//     open_output    -> TEMPORARY  a new file of the run's own beside the
//                                  target, readable by the run alone, which
//                                  an interrupt removes (interrupts.h)
//     write_output   -> WRITTEN    the bytes, and the permission bits of the
//                       FLUSHED    file it replaces; then made durable
//     rename_output  -> RENAMED    over the target's name, no longer removed
//                                  by an interrupt; the replaced file's owner
//                                  (POSIX, as root), attributes and security
//                                  descriptor (Windows) given
//                    -> DIRECTORY  the rename made durable (POSIX: the
//                       FLUSHED    directory flushed; Windows: write-through)
//     close_output   -> CLOSED
//
//   in place (no new file can be made beside an existing one, which has one
//   name and whose bytes can be read)
//     open_output    -> OPEN       the file's old bytes and length kept
//     write_output   -> WRITTEN    the bytes from its start, flushed, cut to
//                       FLUSHED    their length and flushed again; where a
//                                  step fails, the old bytes go back instead
//     close_output   -> CLOSED
//
//   direct (standard output, a terminal, a pipe, the null device, one of
//   the run's own descriptors: nothing to replace)
//     open_output    -> OPEN
//     write_output   -> WRITTEN    where the stream stands; a regular file
//                                  is flushed too
//     close_output   -> CLOSED
//
// A save that fails, or is given up (abandon_output) before anything is
// written, ends with remove_temporary: the run's own temporary file goes if
// it is still there, and every other file stays as it was.
#pragma once

#include "files/file_id.h"
#include "files/file_status.h"
#include "files/native_path.h"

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
    std::intptr_t handle = -1;    // what the bytes are written to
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
    // The longest file the save may replace, and the most bytes it writes
    // in place; and the rest of its limits (OutputLimits).
    std::uint64_t largest_replaced = 0;
    std::uint64_t largest_written = 0;
    bool (*own_kind)(std::span<const std::uint8_t> first_bytes) = nullptr;
    bool replace_only = false;
    // What the file replaced or rewritten held: its length and its bytes
    // (all of them, as it is no longer than largest_replaced), read when
    // old_read says so (always in place, where they are put back when the
    // write fails).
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

// A save's limits: the most bytes it writes (0: largest_replaced); an
// existing file longer than largest_replaced is replaced all the same where
// its first OWN_KIND_BYTES bytes (all, where it holds fewer) pass own_kind,
// the test of the save's own kind of file, but only through a new file; and
// replace_only takes no in-place way at all. Where no new file can be made
// beside an existing file that the in-place way may not take, the save
// fails (failed, errno of that attempt) and the file stays as it was.
inline constexpr std::size_t OWN_KIND_BYTES = 4096;
struct OutputLimits {
    std::uint64_t largest_replaced = 0;
    std::uint64_t largest_written = 0;
    bool (*own_kind)(std::span<const std::uint8_t> first_bytes) = nullptr;
    bool replace_only = false;
};
FileStatus open_output(const std::string &name, OutputFile &file, const OutputLimits &limits);

// The moves after open_output, in their order: write_output, rename_output
// (the replace way), close_output and remove_temporary. ok, or failed with
// errno of the first move that failed; in place, restore_error then says
// whether the old bytes could not be put back.
FileStatus save_output(OutputFile &file, std::span<const std::uint8_t> bytes);

// Gives up an output before anything is written to it: it is closed and the
// run's temporary file removed; errno stays as it was.
void abandon_output(OutputFile &file);

// True when the output replaces a regular file that held other bytes than
// `data`, or whose bytes could not be read.
bool replaces_other_bytes(const OutputFile &file, std::span<const std::uint8_t> data);

// Writes the bytes (no more than largest_replaced) from the start of the
// output; a file is then durable and holds nothing else. A failed in-place
// write puts the old bytes back first (restore_error says when that failed
// too).
FileStatus write_output(OutputFile &file, std::span<const std::uint8_t> bytes);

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
int write_in_place(OutputFile &file, std::span<const std::uint8_t> bytes);
