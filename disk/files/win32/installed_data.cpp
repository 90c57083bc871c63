#include "files/type_name_file.h"

#include <windows.h>

// The zip keeps the data files beside the .exe files. Under the UTF-8 code
// page of the manifest the ANSI name is UTF-8, as fopen expects it.
std::string installed_data_directory()
{
    std::string path(MAX_PATH, '\0');
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        if (path.size() >= 32768)
            return {};
        path.resize(path.size() * 2);
    }
    std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
