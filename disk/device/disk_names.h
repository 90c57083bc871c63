// Ordering of the whole-disk names that stand for physical drives on Linux.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Floppies (fd*) and optical drives (sr*) are never physical drives.
bool is_physical_disk_name(std::string_view name);

// Natural order: digit runs by value, letter runs by length and then by letter,
// so sdz comes before sdaa and nvme2n1 before nvme10n1.
bool disk_name_less(std::string_view a, std::string_view b);

void sort_disk_names(std::vector<std::string> &names);
