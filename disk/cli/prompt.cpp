#include "cli/prompt.h"

#include "cli/frame.h"
#include "cli/terminal.h"
#include "mbr/numbers.h"

#include <cstdio>

namespace
{

void discard_rest_of_line(std::FILE *input)
{
    int c = 0;
    while ((c = std::getc(input)) != EOF && c != '\n') {}
}

} // namespace

bool ask_yes_no()
{
    for (;;) {
        std::fputs("Are you sure? y/[N] ", stderr);
        discard_typed_ahead(stdin);
        flush_standard_output();
        std::fflush(stderr);
        // An answer is one line of bytes, whatever they are (a NUL, a Ctrl+Z
        // byte too): its first byte decides and the rest of it goes.
        int first = std::getc(stdin);
        if (first == EOF)
            return false;
        if (first != '\n')
            discard_rest_of_line(stdin);
        if (first == 'y' || first == 'Y')
            return true;
        if (first == 'n' || first == 'N' || is_blank(static_cast<char>(first)))
            return false;
    }
}
