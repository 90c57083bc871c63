// Tests of bytes at places in a span, never reading past its end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

// Whether want's bytes stand at offset at.
inline bool bytes_at(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view want)
{
    return at <= bytes.size() && want.size() <= bytes.size() - at &&
           std::equal(want.begin(), want.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// Whole gaps of 1 MiB are tested, so each byte is compared with the next
// through memcmp rather than one at a time.
inline bool all_zero(std::span<const std::uint8_t> bytes)
{
    return bytes.empty() ||
           (bytes[0] == 0 && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0);
}
