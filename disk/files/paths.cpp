/*
 * Splits and joins paths as text alone.
 */
#include "files/paths.h"

std::string directory_part(const std::string &path)
{
    std::size_t at = path.find_last_of(path_separators());
    // With no separator, path_beside returns a relative path unchanged.
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

std::string path_beside(const std::string &file, const std::string &relative)
{
    return is_absolute_path(relative) ? relative : directory_part(file) + relative;
}
