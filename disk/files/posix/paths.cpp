/*
 * POSIX path rules: a slash separates parts, a leading one means absolute.
 */
#include "files/paths.h"

std::string_view path_separators()
{
    return "/";
}

bool is_absolute_path(std::string_view path)
{
    return path.starts_with('/');
}
