/*
 * Copies strerror's message, whose buffer a later call may overwrite.
 */
#include "files/error_text.h"

#include <cstring>

std::string error_text(int error)
{
    return std::strerror(error);
}
