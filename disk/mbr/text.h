// Text that comes from a file or a device (a map's words, kelmo.os names and
// descriptions, GPT names, a disk's vendor and model) as it may reach a
// stream: nothing in it can move the cursor, recolour or retitle the
// terminal, or turn the line the user reads around.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Control characters (below 0x20, 0x7F, U+0080 to U+009F), the bidirectional
// controls U+202A to U+202E and U+2066 to U+2069, and bytes that are no valid
// UTF-8 become "\xHH" of each of their bytes, and a backslash becomes "\\",
// so that an escape is never ambiguous; other text stays as it is.
std::string escaped_text(std::string_view text);

// As escaped_text, at most limit bytes of the result, cut between whole
// characters; cut tells whether anything was left out.
std::string escaped_text(std::string_view text, std::size_t limit, bool &cut);

// A name the user typed (a path on the command line or in the device map):
// escaped as escaped_text, but its backslashes stay, so that a Windows path
// reads as typed.
std::string escaped_name(std::string_view name);
std::string escaped_name(std::string_view name, std::size_t limit, bool &cut);

// The length of the valid UTF-8 sequence text starts with (1 for ASCII); 0
// when it starts with none (or is empty).
std::size_t utf8_sequence(std::string_view text);

// The UTF-8 bytes of a code point up to U+10FFFF.
void append_utf8(std::string &out, std::uint32_t code);

// UTF-16 code units up to the first zero one, as UTF-8: surrogate pairs
// combined, a lone surrogate as U+FFFD. Control characters stay (escaped
// only where they reach a stream).
std::string utf16_text(std::span<const std::uint16_t> units);
