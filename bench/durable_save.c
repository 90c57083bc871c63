/* The floor of a durable save, for the bench: read LENGTH bytes of DISK at
 * OFFSET in one transfer (as the tools read a sector with what follows it),
 * write the first 512 of them to a new file beside OUT, flush it, rename it
 * over OUT and flush the directory. Nothing else: no messages, no checks
 * but the system calls' own.
 * Usage: durable_save DISK OFFSET LENGTH OUT */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    static char buffer[1 << 20];
    char temp[] = ".durable-XXXXXX";
    if (argc != 5)
        return 2;
    const off_t offset = strtoll(argv[2], NULL, 10);
    size_t length = strtoull(argv[3], NULL, 10);
    if (length < 512 || length > sizeof buffer)
        return 2;
    const int out = mkstemp(temp);
    const int disk = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (out < 0 || disk < 0 || pread(disk, buffer, length, offset) < 512 ||
        pwrite(out, buffer, 512, 0) != 512 || fsync(out) != 0 || close(out) != 0 ||
        rename(temp, argv[4]) != 0)
        return 1;
    const int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fsync(dir) != 0)
        return 1;
    return 0;
}
