// The standard streams: their guard at start-up, and console input that the
// user typed before a question was asked.
#pragma once

#include <cstdio>

// Opens the null device on each of standard input, output and error that is
// closed, so that no file the tool opens takes its place (where there is no
// null device, something that no write reaches); a write beyond the
// file-size limit or to a closed pipe fails with an error instead of ending
// the process. Standard input that is no console is read as bytes (Windows:
// binary mode, so that neither a CR nor a Ctrl+Z byte is taken away).
void guard_standard_streams();

// Why a write to standard output failed, as an errno value of the files
// layer: from the system's own error code where the C library keeps it
// (Windows), else `c_error`, the C library's errno (EIO when that is 0).
int standard_output_error(int c_error);

// True when standard output was closed and is held by something that takes
// no write: what goes there counts as written, as it would on the null device.
bool standard_output_discarded();

// Discards typed-ahead input when the stream is a terminal; piped input is
// left alone, since each of its lines is an answer.
void discard_typed_ahead(std::FILE *input);
