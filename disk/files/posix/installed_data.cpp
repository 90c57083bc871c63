#include "files/type_name_file.h"

#include <climits>

#include <unistd.h>

// The package's data directory, as the build was configured for it.
#ifndef KELMO_DATA_DIRECTORY
#define KELMO_DATA_DIRECTORY "/usr/share/kelmo/"
#endif

std::string installed_data_directory()
{
    return KELMO_DATA_DIRECTORY;
}

std::string tool_data_directory()
{
    // The executable the kernel runs, whatever name started it.
    std::string path(PATH_MAX, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size())
        return {};
    path.resize(static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string()
                                      : path.substr(0, slash + 1) + "../share/kelmo/";
}
