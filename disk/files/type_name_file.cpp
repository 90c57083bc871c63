#include "type_name_file.h"

#include "type_names.h"

void load_type_name_file()
{
    if (load_type_names(TYPE_NAME_FILE))
        return;
    // No directory means the platform could not tell where the tool lives.
    if (std::string directory = installed_data_directory(); !directory.empty())
        load_type_names((directory + TYPE_NAME_FILE).c_str());
}
