#include "mbr/type_names.h"

#include "mbr/numbers.h"

#include <optional>
#include <string_view>

std::array<TypeNameEntry, 256> type_names;
std::map<Guid, TypeNameEntry> guid_type_names;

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

// Where the name of a record goes: the GUID table for a GUID word, the byte
// table for an id up to FF; nothing for any other word.
TypeNameEntry *record_for(std::string_view word)
{
    if (std::optional<Guid> guid = parse_guid(word))
        return &guid_type_names[*guid];
    Scanned<std::uint32_t> id = scan_hex(word);
    if (id.status != ScanStatus::number || id.value >= type_names.size())
        return nullptr;
    return &type_names[id.value];
}

} // namespace

const TypeNameEntry &guid_type_name(const Guid &type)
{
    static const TypeNameEntry none;
    auto found = guid_type_names.find(type);
    return found != guid_type_names.end() ? found->second : none;
}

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
    std::size_t id_end = skip_word(text, at);
    // Lines without an id, or with one outside the tables, have no meaning.
    TypeNameEntry *record = record_for(text.substr(at, id_end - at));
    if (record == nullptr)
        return;
    at = skip_blanks(text, id_end);
    if (at == text.size())
        return;
    std::size_t name_end = skip_word(text, at);
    TypeNameEntry &entry = *record;
    entry.name = text.substr(at, name_end - at);
    at = skip_blanks(text, name_end);
    if (at == text.size())
        return;
    entry.description = text.substr(at);
}
