/*
 * Gives descriptors 0 to 2 an open target and drops unread terminal input; the guard has to run
 * before other files are opened.
 */
#include "terminal.h"

#include <cerrno>

#include <csignal>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

void guard_standard_streams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is the closed one.
        int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // If open returned fd itself, the gap is already filled and must stay open.
        if (null > fd) {
            dup2(null, fd);
            close(null);
        }
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

void discard_typed_ahead(std::FILE *input)
{
    int fd = fileno(input);
    if (isatty(fd))
        tcflush(fd, TCIFLUSH);
}
