#include "files/type_name_file.h"

std::string installed_data_directory()
{
    return "/usr/share/kelmo/";
}
