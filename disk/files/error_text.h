// Error texts as Linux words them, on every platform: the seam. One
// implementation per platform (posix/error_text.cpp, win32/error_text.cpp).
#pragma once

#include <cstdio>
#include <string>

// The text of an errno value of this layer. On Windows a system error
// without an errno counterpart keeps the system's own words.
std::string error_text(int error);

// Opens any file the path reaches for binary reading, as fopen does; errno
// as Linux would set it (a directory that Windows refuses: EISDIR).
std::FILE *open_file_to_read(const char *path);
