#include "files/error_text.h"

#include <cstring>

std::string error_text(int error)
{
    return std::strerror(error);
}

std::FILE *open_file_to_read(const char *path)
{
    return std::fopen(path, "rb");
}
