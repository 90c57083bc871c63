// GUIDs as a GUID partition table stores them: 16 bytes, the first three
// fields little-endian, the last 8 bytes in order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using Guid = std::array<std::uint8_t, 16>;

inline constexpr std::size_t GUID_TEXT_SIZE = 36;

bool guid_is_zero(const Guid &guid);

// Upper case, 8-4-4-4-12, as gdisk shows it: C12A7328-F81F-11D2-BA4B-00A0C93EC93B.
std::string guid_text(const Guid &guid);

// 8-4-4-4-12 hex digits in either case, nothing before or after (no braces);
// nothing when the text is not one.
std::optional<Guid> parse_guid(std::string_view text);
