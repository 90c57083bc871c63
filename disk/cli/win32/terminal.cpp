#include "cli/terminal.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace
{

// A descriptor whose handle the system does not know counts as closed too.
// Wine hands a closed Unix descriptor over as a disk handle that takes no
// write; an empty write to a disk file changes nothing, so it tells.
bool is_open(int fd)
{
    auto *handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr)
        return false;
    SetLastError(NO_ERROR);
    DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN)
        return GetLastError() == NO_ERROR;
    DWORD written = 0;
    return fd == 0 || type != FILE_TYPE_DISK || WriteFile(handle, "", 0, &written, nullptr) ||
           GetLastError() != ERROR_INVALID_HANDLE;
}

} // namespace

void guard_standard_streams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (is_open(fd))
            continue;
        int null = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (null > fd) {
            _dup2(null, fd);
            _close(null);
        }
    }
}

bool standard_output_discarded()
{
    return false;
}

void discard_typed_ahead(std::FILE *input)
{
    auto *console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    DWORD mode = 0;
    if (console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode))
        FlushConsoleInputBuffer(console);
}
