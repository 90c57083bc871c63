/*
 * Builds the document in `text` and hands it to the stream in pieces. Each value first passes
 * before_value(), which places the comma, line feed and indent it needs; key() does the same for a
 * member, so the value after it stays on its line. The level stack remembers only whether
 * something was written in each open object or array. Callers keep the order: a key before each
 * value in an object, an end for each begin, finish() last.
 */
#include "json_writer.h"

#include <charconv>

namespace
{

// What goes to the stream at once.
constexpr std::size_t PIECE = 16384;

} // namespace

void JsonWriter::put(std::string_view piece)
{
    text += piece;
    // Only here is the size checked: what other methods append directly waits for the next put().
    // Without a stream the text just grows.
    if (stream != nullptr && text.size() >= PIECE) {
        std::fwrite(text.data(), 1, text.size(), stream);
        text.clear();
    }
}

void JsonWriter::indent(std::size_t depth)
{
    text += '\n';
    text.append(depth * 2, ' ');
}

void JsonWriter::before_value()
{
    if (after_key) {
        after_key = false;
        return;
    }
    // The outermost value has no level around it, so no comma or indent.
    if (levels.empty())
        return;
    if (levels.back().members)
        text += ',';
    levels.back().members = true;
    indent(levels.size());
}

JsonWriter &JsonWriter::key(std::string_view name)
{
    if (!levels.empty()) {
        if (levels.back().members)
            text += ',';
        levels.back().members = true;
        indent(levels.size());
    }
    quoted(name);
    put(": ");
    after_key = true;
    return *this;
}

void JsonWriter::open(char bracket)
{
    before_value();
    text += bracket;
    levels.push_back({});
}

void JsonWriter::close(char bracket)
{
    // Read before the level is popped; the indent comes after, so the bracket lines up with the
    // outer level. With nothing written, "{}" stays on one line.
    bool members = !levels.empty() && levels.back().members;
    if (!levels.empty())
        levels.pop_back();
    if (members)
        indent(levels.size());
    put(std::string_view(&bracket, 1));
}

JsonWriter &JsonWriter::begin_object()
{
    open('{');
    return *this;
}

JsonWriter &JsonWriter::end_object()
{
    close('}');
    return *this;
}

JsonWriter &JsonWriter::begin_array()
{
    open('[');
    return *this;
}

JsonWriter &JsonWriter::end_array()
{
    close(']');
    return *this;
}

JsonWriter &JsonWriter::string(std::string_view value)
{
    before_value();
    quoted(value);
    return *this;
}

void JsonWriter::quoted(std::string_view value)
{
    text += '"';
    std::size_t plain = 0; // where the run of bytes that need no escape began
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Unsigned, since UTF-8 bytes from 0x80 up could otherwise be negative and pass for
        // control characters.
        const auto byte = static_cast<unsigned char>(value[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue;
        // For a"b the quote at 1 sends "a" and moves `plain` to 2; the tail "b" follows after the
        // loop.
        text.append(value.substr(plain, i - plain));
        plain = i + 1;
        switch (byte) {
        case '"':
            text += "\\\"";
            break;
        case '\\':
            text += "\\\\";
            break;
        case '\b':
            text += "\\b";
            break;
        case '\f':
            text += "\\f";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        case '\t':
            text += "\\t";
            break;
        default:
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
            text += escape;
        }
    }
    text.append(value.substr(plain));
    put("\"");
}

JsonWriter &JsonWriter::null()
{
    before_value();
    put("null");
    return *this;
}

JsonWriter &JsonWriter::boolean(bool value)
{
    before_value();
    put(value ? "true" : "false");
    return *this;
}

JsonWriter &JsonWriter::number(std::uint64_t value)
{
    before_value();
    // Enough for the 20 digits of the largest value; to_chars adds no terminator, so the length
    // comes from `end`.
    char digits[24];
    char *end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    return *this;
}

JsonWriter &JsonWriter::number(std::int64_t value)
{
    before_value();
    char digits[24];
    char *end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    return *this;
}

void JsonWriter::finish()
{
    text += '\n';
    if (stream != nullptr) {
        std::fwrite(text.data(), 1, text.size(), stream);
        text.clear();
    }
}

bool JsonWriter::failed() const
{
    // The stream's error flag stays set, so asking after several writes still finds an earlier
    // failure.
    return stream != nullptr && std::ferror(stream) != 0;
}
