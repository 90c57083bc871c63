// The files the tools read: the platform seam. One implementation per
// platform (posix/input_file.cpp, win32/input_file.cpp). An input that is
// no regular file where one is wanted (a pipe, a device) is never read, so
// that nothing blocks a reader or never ends.
#pragma once

#include "files/file_id.h"
#include "files/file_status.h"

#include <cstdint>
#include <cstdio>
#include <optional>

// An existing regular file (after following links) opened for binary
// reading; not_regular for anything else.
FileStatus open_input_file(const char *path, std::FILE *&file, FileId &id);

// The file a path reaches (links followed); unknown when nothing is there.
FileId file_id_of(const char *path);

// Any file the path reaches opened for binary reading, as fopen does; errno
// as Linux would set it (a directory that Windows refuses: EISDIR).
FileStatus open_file_to_read(const char *path, std::FILE *&file);

// The length of an open regular file; nothing for anything else (a pipe, a
// device), whose length only reading to its end could tell.
std::optional<std::uint64_t> regular_file_length(std::FILE *file);
