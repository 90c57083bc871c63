/*
 * Loads the type names from TYPE_NAME_FILE as named, or else from the installed data directory.
 */
#include "type_name_file.h"

#include "type_names.h"

void load_type_name_file()
{
    if (!load_type_names(TYPE_NAME_FILE))
        load_type_names((installed_data_directory() + TYPE_NAME_FILE).c_str());
}
