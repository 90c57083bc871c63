// The type-name file "kelmo.os": reading it into the table, and where the
// tools find it: the current directory first, then the place an installed
// package keeps it, then the one beside the tool's own executable.
#pragma once

#include "files/file_status.h"

#include <string>

inline constexpr const char *TYPE_NAME_FILE = "kelmo.os";

// Reads the type-name file at path into type_names. A missing or unreadable
// file, or one that is no regular file, leaves the table as it is; so does
// one of more than 1 MiB (too_large, of which no more than 1 MiB + 1 byte is
// read). Nothing is ever printed.
FileStatus load_type_names(const char *path);

// The directory an installed tool keeps its data files in, ending in a
// separator. One flavour per platform.
std::string installed_data_directory();

// "../share/kelmo/" from the directory of the running executable, where an
// install under any prefix keeps its data files; empty when the platform
// cannot tell where the executable is.
std::string tool_data_directory();

// Fills the type-name table from the current directory's "kelmo.os" or, when
// that cannot be opened, from the installed one, which lies under `root`
// (the device root: empty but in the test-device build), or from the one in
// tool_data_directory(). Silent: too_large is the caller's to report; a too
// large file keeps those after it from being read. ok when a file was read.
FileStatus load_type_name_file(const std::string &root);
