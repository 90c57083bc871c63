/*
 * Orders names by cutting both into digit and non-digit runs; the first pair of runs that differs
 * decides. Sorting uses this order, while the physical-disk test stands apart and looks only at
 * how a name starts.
 */
#include "device/disk_names.h"

#include <algorithm>

namespace
{

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The run of characters of one kind (digits or not) at the start of text.
std::string_view leading_run(std::string_view text)
{
    // Needs a non-empty text, since text[0] is read; the loop in disk_name_less sees to that.
    std::size_t n = 1;
    while (n < text.size() && is_digit(text[n]) == is_digit(text[0]))
        ++n;
    return text.substr(0, n);
}

std::string_view without_leading_zeros(std::string_view digits)
{
    std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? digits.substr(digits.size()) : digits.substr(first);
}

// Negative, zero or positive as a is before, equal to or after b.
int compare_runs(std::string_view a, std::string_view b)
{
    if (is_digit(a[0]) != is_digit(b[0]))
        return is_digit(a[0]) ? -1 : 1;
    if (is_digit(a[0])) {
        a = without_leading_zeros(a);
        b = without_leading_zeros(b);
    }
    // With leading zeros gone, the longer digit run is the larger number, so 10 follows 2 without
    // a conversion that could overflow.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

} // namespace

bool is_physical_disk_name(std::string_view name)
{
    return !name.empty() && name[0] != '.' && !name.starts_with("fd") && !name.starts_with("sr");
}

bool disk_name_less(std::string_view a, std::string_view b)
{
    while (!a.empty() && !b.empty()) {
        std::string_view run_a = leading_run(a);
        std::string_view run_b = leading_run(b);
        if (int order = compare_runs(run_a, run_b); order != 0)
            return order < 0;
        a.remove_prefix(run_a.size());
        b.remove_prefix(run_b.size());
    }
    // All compared runs were equal, so the name that ended first comes first: sda before sda1.
    return a.empty() && !b.empty();
}

void sort_disk_names(std::vector<std::string> &names)
{
    std::sort(names.begin(), names.end(),
              [](const std::string &a, const std::string &b) { return disk_name_less(a, b); });
}
