// Error texts as Linux words them, on every platform: the seam. One
// implementation per platform (posix/error_text.cpp, win32/error_text.cpp).
#pragma once

#include <string>

// The text of an errno value of this layer. On Windows a system error
// without an errno counterpart keeps the system's own words.
std::string error_text(int error);
