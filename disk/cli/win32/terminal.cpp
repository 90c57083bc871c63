#include "cli/terminal.h"

#include "files/win32/error_codes.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace
{

bool output_held = false;

// Wine stands in for a descriptor that was closed when the run started with
// what took its number meanwhile: first Wine's current directory, then its
// own connection and pipe to the Wine server, which are no streams of the
// run, and a write there ends or blocks the run.
bool under_wine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool is_directory(HANDLE handle)
{
    FILE_STANDARD_INFO info{};
    return GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info) &&
           info.Directory;
}

// A descriptor whose handle the system does not know, a directory, or a
// file that takes no write is no stream a tool can use. A write of nothing
// tells a file (to a pipe it would be a message of its own to the reader).
bool is_usable(int fd, HANDLE handle)
{
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr)
        return false;
    SetLastError(NO_ERROR);
    DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)
        return false;
    if (type == FILE_TYPE_DISK && is_directory(handle))
        return false;
    DWORD written = 0;
    return fd == 0 || type != FILE_TYPE_DISK || WriteFile(handle, "", 0, &written, nullptr);
}

// A descriptor to hold the place of a closed standard stream, so that no
// file the tool opens takes it: the null device, or where there is none a
// directory handle, which takes no write.
int open_stream_placeholder(int fd)
{
    int null = _open("NUL", fd == 0 ? _O_RDONLY | _O_BINARY : _O_WRONLY | _O_BINARY);
    if (null >= 0)
        return null;
    HANDLE directory = CreateFileA(".", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE)
        return -1;
    null = _open_osfhandle(reinterpret_cast<std::intptr_t>(directory), _O_WRONLY);
    if (null < 0)
        CloseHandle(directory);
    else if (fd == 1)
        output_held = true;
    return null;
}

} // namespace

void guard_standard_streams()
{
    constexpr DWORD STANDARD[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    bool wine = under_wine();
    bool after_closed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        auto *handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
        bool usable = is_usable(fd, handle);
        // Under Wine, a pipe after a closed descriptor may be Wine's own.
        bool wine_own = wine && after_closed && GetFileType(handle) == FILE_TYPE_PIPE;
        if (usable && !wine_own)
            continue;
        after_closed = after_closed || !usable;
        int null = open_stream_placeholder(fd);
        if (null < 0)
            continue;
        if (null != fd) {
            _dup2(null, fd);
            _close(null);
        }
        SetStdHandle(STANDARD[fd], reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
    }
    // Wine's console starts reading its terminal when first asked for input
    // records: asked now, it holds what was typed ahead when a question comes.
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    INPUT_RECORD record;
    DWORD pending = 0;
    bool console = GetConsoleMode(input, &mode) != 0;
    if (wine && console)
        PeekConsoleInputA(input, &record, 1, &pending);
    // Piped answers are bytes, as on Linux; a console keeps its text mode,
    // where Ctrl+Z then Enter ends the input as Windows users type it.
    if (!console)
        _setmode(0, _O_BINARY);
}

int standard_output_error(int c_error)
{
    // The C library words a full disk as an I/O error and a closed pipe as
    // an invalid argument; the system's code of the failed write says which.
    if (_doserrno != 0)
        return errno_of(static_cast<DWORD>(_doserrno));
    return c_error != 0 ? c_error : EIO;
}

bool standard_output_discarded()
{
    return output_held;
}

// Typed-ahead input is in the console's input buffer as records: they are
// read until none is pending, whatever kind they are. Under Wine the console
// takes in what its terminal holds only once it is asked for input, so
// nothing pending counts only after a moment without new records.
void discard_typed_ahead(std::FILE *input)
{
    auto *console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode))
        return;
    constexpr DWORD SETTLE_MS = 250;
    constexpr int MAX_ROUNDS = 64;
    INPUT_RECORD records[64];
    for (int round = 0; round < MAX_ROUNDS; ++round) {
        DWORD pending = 0;
        if (!PeekConsoleInputA(console, records, 64, &pending))
            return;
        if (pending == 0) {
            if (WaitForSingleObject(console, SETTLE_MS) != WAIT_OBJECT_0)
                return;
            continue;
        }
        DWORD taken = 0;
        if (!ReadConsoleInputA(console, records, pending, &taken) || taken == 0)
            return;
    }
}
