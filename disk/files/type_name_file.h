// The type-name file "kelmo.os": reading it into the table, and where the
// tools find it: the current directory first, then the one place an
// installed package keeps it.
#pragma once

#include "files/file_status.h"

#include <string>

inline constexpr const char *TYPE_NAME_FILE = "kelmo.os";

// Reads the type-name file at path into type_names. A missing or unreadable
// file, or one that is no regular file, leaves the table as it is; nothing is
// ever printed.
FileStatus load_type_names(const char *path);

// The directory an installed tool keeps its data files in, ending in a
// separator. One flavour per platform.
std::string installed_data_directory();

// Fills the type-name table from the current directory's "kelmo.os" or, when
// that cannot be opened, from the installed one, which lies under `root`
// (the device root: empty but in the test-device build). Silent.
void load_type_name_file(const std::string &root);
