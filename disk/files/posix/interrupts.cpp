// POSIX interrupts: SIGINT, SIGTERM and SIGHUP. A handler removes the run's
// temporary file and ends the run by the same signal; a hold blocks them.
#include "files/interrupts.h"

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace
{

constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t COUNT = sizeof INTERRUPTS / sizeof INTERRUPTS[0];

volatile std::sig_atomic_t armed = 0;
int temporary_directory = AT_FDCWD;
char temporary_name[256];
struct sigaction previous[COUNT];
bool installed = false;

sigset_t held_mask;
int holds = 0;

sigset_t interrupt_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : INTERRUPTS)
        sigaddset(&set, sig);
    return set;
}

// Only async-signal-safe calls: the one name goes, and the signal ends the
// run as it would have without this handler.
extern "C" void on_interrupt(int sig)
{
    if (armed != 0)
        unlinkat(temporary_directory, temporary_name, 0);
    struct sigaction default_action {
    };
    default_action.sa_handler = SIG_DFL;
    sigaction(sig, &default_action, nullptr);
    raise(sig);
}

} // namespace

void hold_interrupts()
{
    if (holds++ > 0)
        return;
    sigset_t set = interrupt_set();
    sigprocmask(SIG_BLOCK, &set, &held_mask);
}

void release_interrupts()
{
    if (holds == 0 || --holds > 0)
        return;
    sigprocmask(SIG_SETMASK, &held_mask, nullptr);
}

void remove_on_interrupt(std::intptr_t directory, const NativePath &name)
{
    std::size_t length = name.size();
    if (length >= sizeof temporary_name)
        return;
    sigset_t set = interrupt_set();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &set, &before);
    temporary_directory = static_cast<int>(directory);
    std::memcpy(temporary_name, name.c_str(), length + 1);
    armed = 1;
    if (!installed) {
        for (std::size_t i = 0; i < COUNT; ++i) {
            sigaction(INTERRUPTS[i], nullptr, &previous[i]);
            // A signal the run was started to ignore stays ignored.
            if (previous[i].sa_handler == SIG_IGN)
                continue;
            struct sigaction action {
            };
            action.sa_handler = on_interrupt;
            sigemptyset(&action.sa_mask);
            sigaction(INTERRUPTS[i], &action, nullptr);
        }
        installed = true;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void forget_on_interrupt()
{
    sigset_t set = interrupt_set();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &set, &before);
    armed = 0;
    if (installed) {
        for (std::size_t i = 0; i < COUNT; ++i)
            sigaction(INTERRUPTS[i], &previous[i], nullptr);
        installed = false;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}
