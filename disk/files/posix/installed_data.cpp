#include "files/type_name_file.h"

// The package's data directory, as the build was configured for it.
#ifndef KELMO_DATA_DIRECTORY
#define KELMO_DATA_DIRECTORY "/usr/share/kelmo/"
#endif

std::string installed_data_directory()
{
    return KELMO_DATA_DIRECTORY;
}
