#include "files/type_name_file.h"

#include "files/win32/wide_path.h"

#include <windows.h>

namespace
{

// The directory of the running .exe, ending in a separator; as UTF-8, as
// the file calls take names.
std::string executable_directory()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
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
    std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::string() : narrowed(path.substr(0, slash + 1));
}

} // namespace

// The zip keeps the data files beside the .exe files.
std::string installed_data_directory()
{
    return executable_directory();
}

std::string tool_data_directory()
{
    std::string directory = executable_directory();
    return directory.empty() ? directory : directory + R"(..\share\kelmo\)";
}
