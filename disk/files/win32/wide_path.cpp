/*
 * Converts names between UTF-8 and UTF-16, and gives long paths the form that Win32 takes. Both
 * conversions ask the system for the length first and then fill a string of just that size.
 */
#include "files/win32/wide_path.h"

#include "files/win32/device_path.h"

#include <windows.h>

std::wstring widened(std::string_view utf8)
{
    // The converters fail on a length of zero, so an empty name is answered here.
    if (utf8.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string narrowed(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                        nullptr, nullptr);
    return utf8;
}

std::wstring win32_path(const std::wstring &path)
{
    if (path.empty() || has_device_prefix(std::wstring_view(path)))
        return path;
    // The full path is what the system makes of the path at the open: the
    // current directory's, with "." and ".." taken out and the separators
    // made backslashes, which the \\?\ form no longer does.
    DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return path;
    std::wstring full(needed, L'\0');
    // The count now leaves out the closing NUL, which needed had included. n >= needed means the
    // buffer no longer suffices, as when the current directory changed between the calls.
    DWORD n = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (n == 0 || n >= needed)
        return path;
    full.resize(n);
    if (full.size() < MAX_PATH || has_device_prefix(std::wstring_view(full)))
        return path;
    // \\server\share\f becomes \\?\UNC\server\share\f, with the two leading backslashes dropped.
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

bool has_overlong_part(std::wstring_view path)
{
    constexpr std::size_t MAX_NAME = 255;
    std::size_t part = 0;
    for (wchar_t c : path) {
        // A separator restarts the count, so 255 characters pass and the 256th ends the search.
        part = is_path_separator(c) ? 0 : part + 1;
        if (part > MAX_NAME)
            return true;
    }
    return false;
}
