// The warnings of a run: every "*Warning: " line goes out through warn(),
// which also keeps its text, so that kelmo --json can give them back.
#pragma once

#include <string>
#include <vector>

// Prints "*Warning: " and the formatted text (which ends in a line feed) on
// standard error, and keeps the text without the prefix and the line feed.
[[gnu::format(printf, 1, 2)]] void warn(const char *format, ...);

// What warn() printed so far in this run, in order.
const std::vector<std::string> &warnings_said();
