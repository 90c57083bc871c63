// Paths as the platform writes them: where a path's directory part ends, and
// a path taken from the directory of another. The separators and what makes
// a path absolute are the platform's (posix/paths.cpp, win32/paths.cpp).
#pragma once

#include <string>
#include <string_view>

// The characters that end a directory part: "/" on POSIX; "\", "/" and the
// colon of a drive on Windows.
std::string_view path_separators();

// True for a path that does not depend on the current directory.
bool is_absolute_path(std::string_view path);

// "dir/" of "dir/name" (the separator kept), "" for a bare name.
std::string directory_part(const std::string &path);

// The path of `relative` taken from the directory that holds `file`; an
// absolute `relative` stays as it is.
std::string path_beside(const std::string &file, const std::string &relative);
