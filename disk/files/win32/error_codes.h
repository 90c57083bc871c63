// Windows error codes as the errno values of the files layer, for the
// output-file and raw-device seams alike.
#pragma once

#include <cerrno>

#include <windows.h>

// What errno_of gives for a code without an errno counterpart: the code
// itself above this base, so that its text stays the system's own.
inline constexpr int UNMAPPED_WINDOWS_ERROR = 0x10000;

// The errno value whose text Linux gives for the same failure.
int errno_of(DWORD error);

// errno set from the calling thread's last Windows error.
inline void set_errno_from_last_error()
{
    errno = errno_of(GetLastError());
}
