#pragma once

#include "mbr/sector.h"

// Lists the four primary entries of an MBR image on standard output, or
// reports "Illegal MBR." on standard error when its signature is wrong.
void print_partition_table(ConstSectorSpan mbr);
