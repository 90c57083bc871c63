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

int ask_yes_no(int default_yes)
{
    int default_answer = default_yes ? 1 : 0;
    for (;;) {
        std::fprintf(stderr, "Are you sure? %s ", default_yes ? "[Y]/n" : "y/[N]");
        discard_typed_ahead(stdin);
        std::fflush(stdout);
        std::fflush(stderr);
        char answer[ANSWER_LIMIT];
        if (std::fgets(answer, ANSWER_LIMIT, stdin) == nullptr)
            return default_answer;
        if (std::strchr(answer, '\n') == nullptr)
            discard_rest_of_line(stdin);
        char first = answer[0];
        if (first == 'y' || first == 'Y')
            return 1;
        if (first == 'n' || first == 'N')
            return 0;
        if (is_blank(first))
            return default_answer;
    }
}
