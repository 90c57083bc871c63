#include "files/output_file.h"

#include <cstdio>

std::string temporary_name(unsigned process, unsigned clock, unsigned attempt)
{
    char name[32];
    std::snprintf(name, sizeof name, ".sector-%08x.tmp",
                  (process * 2654435761u ^ clock) + attempt * 7919u);
    return name;
}
