// A path in the platform's own characters, as its calls take it: UTF-16 on
// Windows (the wide-character calls, which take paths of any length), bytes
// on POSIX.
#pragma once

#include <string>

#ifdef _WIN32
using NativePath = std::wstring;
#else
using NativePath = std::string;
#endif
