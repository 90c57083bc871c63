#include "files/paths.h"

std::string_view path_separators()
{
    return "\\/:";
}

bool is_absolute_path(std::string_view path)
{
    // "\dir", "//server" and "C:" (also "C:name", which a relative name
    // cannot be taken beside) do not hang on the current directory alone.
    return path.starts_with('\\') || path.starts_with('/') || (path.size() >= 2 && path[1] == ':');
}
