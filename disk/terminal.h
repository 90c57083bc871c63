// The standard streams: their guard at start-up, and console input that the
// user typed before a question was asked.
#pragma once

#include <cstdio>

// Opens the null device on each of standard input, output and error that is
// closed, so that no file the tool opens takes its place; a write beyond the
// file-size limit fails with an error instead of ending the process.
void guard_standard_streams();

// Discards typed-ahead input when the stream is a terminal; piped input is
// left alone, since each of its lines is an answer.
void discard_typed_ahead(std::FILE *input);
