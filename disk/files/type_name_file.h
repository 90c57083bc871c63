// Where the tools find the type-name file: the current directory first, then
// the one place an installed package keeps it.
#pragma once

#include <string>

inline constexpr const char *TYPE_NAME_FILE = "kelmo.os";

// The directory an installed tool keeps its data files in, ending in a
// separator. One flavour per platform.
std::string installed_data_directory();

// Fills the type-name table from the current directory's "kelmo.os" or, when
// that cannot be opened, from the installed one. Silent, like load_type_names.
void load_type_name_file();
