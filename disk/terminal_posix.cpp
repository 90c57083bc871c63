#include "terminal.h"

#include <termios.h>
#include <unistd.h>

void discard_typed_ahead(std::FILE *input)
{
    int fd = fileno(input);
    if (isatty(fd))
        tcflush(fd, TCIFLUSH);
}
