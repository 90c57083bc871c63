#include "type_name_file.h"

// The test-device build keeps its installed files under its device root too.
#ifndef KELMO_DEVICE_ROOT
#define KELMO_DEVICE_ROOT ""
#endif

std::string installed_data_directory()
{
    return KELMO_DEVICE_ROOT "/usr/share/kelmo/";
}
