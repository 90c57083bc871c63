/*
 * Fills closed standard descriptors with the NUL device, before other files are opened, and
 * empties the console's input buffer.
 */
#include "terminal.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

void guard_standard_streams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) != -1)
            continue;
        int null = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (null > fd) {
            _dup2(null, fd);
            _close(null);
        }
    }
}

void discard_typed_ahead(std::FILE *input)
{
    auto *console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    DWORD mode = 0;
    // GetConsoleMode fails for a pipe or a file, which keeps redirected input from being flushed.
    if (console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode))
        FlushConsoleInputBuffer(console);
}
