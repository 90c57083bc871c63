// A JSON document written as it is made: values go out as they come, laid
// out as two-space indents (each member and element on its own line, an
// empty object "{}" and an empty array "[]"), with nothing of the document
// kept but the nesting. Texts must be valid UTF-8 (escaped_text makes them
// so); quotes, backslashes and control characters are escaped.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct JsonWriter {
    // Where the text goes: a stream, written in pieces as they fill; none:
    // kept in `text` (the unit tests read it there).
    std::FILE *stream = nullptr;
    std::string text;

    // The name of the next member of the object being written.
    JsonWriter &key(std::string_view name);
    JsonWriter &begin_object();
    JsonWriter &end_object();
    JsonWriter &begin_array();
    JsonWriter &end_array();
    JsonWriter &string(std::string_view value);
    JsonWriter &null();
    JsonWriter &boolean(bool value);
    JsonWriter &number(std::uint64_t value);
    JsonWriter &number(std::int64_t value);
    template <std::integral T>
    JsonWriter &number(T value)
    {
        if constexpr (std::is_signed_v<T>)
            return number(static_cast<std::int64_t>(value));
        else
            return number(static_cast<std::uint64_t>(value));
    }
    // The document's end: its line feed, and what is left sent on.
    void finish();
    // A write to the stream failed: what follows would be lost.
    [[nodiscard]] bool failed() const;

  private:
    struct Level {
        bool members = false; // something was written in it
    };
    std::vector<Level> levels;
    bool after_key = false;
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void put(std::string_view piece);
    void quoted(std::string_view value);
    void indent(std::size_t depth);
};
