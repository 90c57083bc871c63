// Console input that the user typed before a question was asked.
#pragma once

#include <cstdio>

// Discards typed-ahead input when the stream is a terminal; piped input is
// left alone, since each of its lines is an answer.
void discard_typed_ahead(std::FILE *input);
