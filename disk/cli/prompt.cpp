#include "cli/prompt.h"

#include "cli/terminal.h"
#include "mbr/numbers.h"

#include <cstdio>
#include <cstring>

namespace
{

// An answer line holds at most this many characters and the terminator.
constexpr int ANSWER_LIMIT = 39;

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
        std::fflush(stdout);
        std::fflush(stderr);
        char answer[ANSWER_LIMIT];
        if (std::fgets(answer, ANSWER_LIMIT, stdin) == nullptr)
            return false;
        if (std::strchr(answer, '\n') == nullptr)
            discard_rest_of_line(stdin);
        char first = answer[0];
        if (first == 'y' || first == 'Y')
            return true;
        if (first == 'n' || first == 'N' || is_blank(first))
            return false;
    }
}
