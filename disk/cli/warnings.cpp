#include "cli/warnings.h"

#include "cli/frame.h"

#include <cstdarg>
#include <cstdio>

namespace
{

std::vector<std::string> said;

} // namespace

void warn(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::string text = vformatted(format, args);
    va_end(args);
    say("*Warning: %s", text.c_str());
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    said.push_back(std::move(text));
}

const std::vector<std::string> &warnings_said()
{
    return said;
}
