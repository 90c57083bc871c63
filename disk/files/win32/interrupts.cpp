// Win32 interrupts: Ctrl+C, Ctrl+Break and the console's close. The system
// runs the control handler on a thread of its own, so it touches only a
// fixed buffer, two flags and an event: it waits while a hold is in force,
// removes the run's temporary file, and leaves the rest to the system's own
// handler, which ends the run as it would have without this one.
#include "files/interrupts.h"

#include <cwchar>
#include <iterator>

#include <windows.h>

namespace
{

// A path of any length: the \\?\ form takes up to 32767 characters.
wchar_t temporary_path[32768];
volatile LONG armed = 0;
volatile LONG interrupted = 0;
// Set while no hold is in force; the handler waits for it.
HANDLE released = nullptr;
int holds = 0;
bool installed = false;

// How long a release waits for the system to end a run that an interrupt
// ended meanwhile, before it lets the run go on.
constexpr DWORD END_WAIT_MS = 10000;

BOOL WINAPI on_control(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    InterlockedExchange(&interrupted, 1);
    WaitForSingleObject(released, INFINITE);
    if (InterlockedCompareExchange(&armed, 0, 0) != 0)
        DeleteFileW(temporary_path);
    return FALSE;
}

void install()
{
    if (installed)
        return;
    released = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (released != nullptr && SetConsoleCtrlHandler(on_control, TRUE))
        installed = true;
}

} // namespace

void hold_interrupts()
{
    install();
    if (holds++ == 0 && installed)
        ResetEvent(released);
}

void release_interrupts()
{
    if (holds == 0 || --holds > 0 || !installed)
        return;
    SetEvent(released);
    // An interrupt that waited ends the run now, as the system's handler
    // does on the handler's thread; this thread goes no further meanwhile.
    if (InterlockedCompareExchange(&interrupted, 0, 0) != 0)
        Sleep(END_WAIT_MS);
}

void remove_on_interrupt(std::intptr_t /*directory*/, const NativePath &name)
{
    std::size_t length = name.size();
    if (length >= std::size(temporary_path))
        return;
    install();
    InterlockedExchange(&armed, 0);
    std::wmemcpy(temporary_path, name.c_str(), length + 1);
    InterlockedExchange(&armed, 1);
}

void forget_on_interrupt()
{
    InterlockedExchange(&armed, 0);
}
