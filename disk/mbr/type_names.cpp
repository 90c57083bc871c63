#include "mbr/type_names.h"

#include "mbr/numbers.h"

#include <string_view>

std::array<TypeNameEntry, 256> type_names;

namespace
{

std::size_t skip_blanks(std::string_view text, std::size_t at)
{
    while (at < text.size() && is_blank(text[at]))
        ++at;
    return at;
}

std::size_t skip_word(std::string_view text, std::size_t at)
{
    while (at < text.size() && !is_blank(text[at]))
        ++at;
    return at;
}

} // namespace

void parse_type_name_line(std::string line)
{
    // A zero byte ends the line's text.
    line.resize(std::string_view(line.c_str()).size());
    if (!line.empty() && is_blank(line.back()))
        line.pop_back();
    if (std::size_t hash = line.find('#'); hash != std::string::npos)
        line.resize(hash);
    std::string_view text = line;

    std::size_t at = skip_blanks(text, 0);
    if (at == text.size())
        return;
    Scanned<std::uint32_t> id = scan_hex(text.substr(at));
    // Lines without an id, or with one outside the table, have no meaning.
    if (id.status != ScanStatus::number || id.value >= type_names.size())
        return;
    at = skip_blanks(text, skip_word(text, at));
    if (at == text.size())
        return;
    std::size_t name_end = skip_word(text, at);
    TypeNameEntry &entry = type_names[id.value];
    entry.name = text.substr(at, name_end - at);
    at = skip_blanks(text, name_end);
    if (at == text.size())
        return;
    entry.description = text.substr(at);
}
