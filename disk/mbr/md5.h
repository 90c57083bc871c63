// MD5 (RFC 1321): the digest that names an HFS or HFS+ volume's UUID, as
// macOS and blkid derive it from the volume's 64-bit identifier.
#pragma once

#include <array>
#include <cstdint>
#include <span>

using Md5Digest = std::array<std::uint8_t, 16>;

Md5Digest md5(std::span<const std::uint8_t> bytes);
