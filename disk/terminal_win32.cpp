#include "terminal.h"

#include <io.h>
#include <windows.h>

void discard_typed_ahead(std::FILE *input)
{
    auto *console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    DWORD mode = 0;
    if (console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode))
        FlushConsoleInputBuffer(console);
}
