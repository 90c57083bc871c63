// Paths for the wide-character calls of Win32, which the files and the
// raw-device seams make for every name. Names arrive as UTF-8 (the code page
// the manifest sets); a path longer than the calls take in its plain form
// (MAX_PATH) is given in the \\?\ form.
#pragma once

#include <string>
#include <string_view>

// UTF-8 as UTF-16 and back; a byte that is no UTF-8 becomes U+FFFD.
std::wstring widened(std::string_view utf8);
std::string narrowed(std::wstring_view wide);

// The path a wide call takes for `path`: as it is, or, when its full path
// passes MAX_PATH, that full path in the \\?\ form (\\?\UNC\ for a share).
// A path in the device namespace stays as it is.
std::wstring win32_path(const std::wstring &path);

inline std::wstring win32_path(std::string_view utf8)
{
    return win32_path(widened(utf8));
}

// True when a part of the path is longer than any file system takes (255
// characters), which Linux words as "File name too long"; Windows and Wine
// would say that no such file is there.
bool has_overlong_part(std::wstring_view path);
