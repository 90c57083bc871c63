#include "cli/terminal.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace
{

bool output_held = false;

} // namespace

void guard_standard_streams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is the closed one. Without a null device
        // (a bare container or chroot) a handle that takes no write holds it.
        int null = open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
        if (null < 0) {
            null = open("/", O_PATH | O_DIRECTORY);
            if (null == fd && fd == 1)
                output_held = true;
        }
        if (null > fd) {
            dup2(null, fd);
            close(null);
        }
    }
    std::signal(SIGXFSZ, SIG_IGN);
    // A closed pipe on standard output is reported like any failed write.
    std::signal(SIGPIPE, SIG_IGN);
}

int standard_output_error(int c_error)
{
    return c_error != 0 ? c_error : EIO;
}

bool standard_output_discarded()
{
    return output_held;
}

void discard_typed_ahead(std::FILE *input)
{
    int fd = fileno(input);
    if (isatty(fd))
        tcflush(fd, TCIFLUSH);
}
