// The MBR system ids that the tools look for by value.
#pragma once

#include <cstdint>

inline constexpr std::uint8_t MBR_TYPE_EMPTY = 0x00;
inline constexpr std::uint8_t MBR_TYPE_EXTENDED = 0x05;       // DOS, CHS addressed
inline constexpr std::uint8_t MBR_TYPE_EXTENDED_LBA = 0x0F;   // Windows 95 and later
inline constexpr std::uint8_t MBR_TYPE_EXTENDED_LINUX = 0x85; // hidden from DOS
inline constexpr std::uint8_t MBR_TYPE_GPT_PROTECTIVE = 0xEE;

// The containers of a chain of extended boot records, as Linux takes them.
constexpr bool is_extended_type(std::uint8_t id)
{
    return id == MBR_TYPE_EXTENDED || id == MBR_TYPE_EXTENDED_LBA || id == MBR_TYPE_EXTENDED_LINUX;
}
