// The first and last sectors of small FAT32, NTFS and exFAT volumes, laid out
// as their documents define them and with only the fields the recogniser and
// the copy rules read; mkfs's real ones are held against the same code in
// tests/formats.
#pragma once

#include "mbr/boot_copy.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline void put_bytes(Bytes &b, std::size_t at, std::string_view text)
{
    std::memcpy(b.data() + at, text.data(), text.size());
}

inline void put_number(Bytes &b, std::size_t at, std::uint64_t value, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        b.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void sign(Bytes &b, std::size_t sector_at)
{
    b[sector_at + 510] = 0x55;
    b[sector_at + 511] = 0xAA;
}

// A whole volume of `sectors` sectors of fs bytes; only its boot sectors and
// their copy are set.
struct Volume {
    std::uint32_t fs = 512;
    Bytes bytes;

    std::uint8_t *sector(std::uint64_t n) { return bytes.data() + n * fs; }
    std::span<const std::uint8_t> start() const
    {
        return std::span<const std::uint8_t>(bytes).first(
            std::min(bytes.size(), BOOT_RECORD_READ_SIZE));
    }
    void copy_sectors(std::uint64_t from, std::uint64_t to, std::uint64_t count)
    {
        std::memmove(sector(to), sector(from), count * fs);
    }
    void zero(std::uint64_t first, std::uint64_t count)
    {
        std::memset(sector(first), 0, count * fs);
    }
};

struct FatOptions {
    std::uint32_t fs = 512;
    std::uint64_t sectors = 2048;
    std::uint64_t hidden = 2048;
    std::uint16_t reserved = 32;
    std::uint16_t backup = 6;
};

inline Volume fat32_volume(const FatOptions &o)
{
    Volume v{o.fs, Bytes(o.sectors * o.fs)};
    Bytes &b = v.bytes;
    put_bytes(b, 0, std::string_view("\xEB\x58\x90mkfs.fat", 11));
    put_number(b, 11, o.fs, 2);
    b[13] = 1;
    put_number(b, 14, o.reserved, 2);
    b[16] = 2;
    b[21] = 0xF8;
    put_number(b, 28, o.hidden, 4);
    put_number(b, 32, o.sectors, 4);
    put_number(b, 36, 8, 4); // sectors per FAT
    put_number(b, 48, 1, 2); // FSInfo
    put_number(b, 50, o.backup, 2);
    b[66] = 0x29;
    put_number(b, 67, 0x1A2B3C4D, 4);
    put_bytes(b, 71, "BOOTREC    ");
    put_bytes(b, 90, "boot code of sector 0");
    sign(b, 0);
    // FSInfo, then the third boot sector with more code.
    put_bytes(b, o.fs, "RRaA");
    put_bytes(b, o.fs + 484, "rrAa");
    put_number(b, o.fs + 488, 1000, 4);
    put_number(b, o.fs + 492, 3, 4);
    sign(b, o.fs);
    put_bytes(b, 2 * o.fs, "boot code of sector 2");
    sign(b, 2 * o.fs);
    if (o.backup != 0 && o.backup != 0xFFFF && o.backup + 3u <= o.sectors)
        v.copy_sectors(0, o.backup, 3);
    return v;
}

inline Volume ntfs_volume(std::uint32_t fs, std::uint64_t sectors, std::uint64_t hidden)
{
    Volume v{fs, Bytes(sectors * fs)};
    Bytes &b = v.bytes;
    put_bytes(b, 0, std::string_view("\xEB\x52\x90NTFS    ", 11));
    put_number(b, 11, fs, 2);
    b[13] = 8;
    put_number(b, 28, hidden, 4);
    put_number(b, 40, sectors - 1, 8);
    put_number(b, 72, 0x0123456789ABCDEF, 8);
    put_bytes(b, 84, "NTFS boot code");
    sign(b, 0);
    put_bytes(b, fs, "more NTFS boot code");
    v.copy_sectors(0, sectors - 1, 1);
    return v;
}

// Sector 11 of the region from sector `first` on: its checksum, repeated.
inline void seal_exfat(Volume &v, std::uint64_t first)
{
    const std::span<const std::uint8_t> region(v.sector(first), 12 * v.fs);
    const std::uint32_t sum = exfat_boot_checksum(region, v.fs);
    for (std::size_t i = 0; i < v.fs; i += 4)
        put_number(v.bytes, (first + 11) * v.fs + i, sum, 4);
}

inline Volume exfat_volume(std::uint32_t fs, std::uint64_t sectors, std::uint64_t offset)
{
    Volume v{fs, Bytes(sectors * fs)};
    Bytes &b = v.bytes;
    put_bytes(b, 0,
              std::string_view("\xEB\x76\x90"
                               "EXFAT   ",
                               11));
    put_number(b, 64, offset, 8);
    put_number(b, 72, sectors, 8);
    put_number(b, 100, 0xCAFE1234, 4);
    b[108] = static_cast<std::uint8_t>(fs == 4096 ? 12 : 9);
    b[109] = 3;
    put_bytes(b, 120, "exFAT boot code");
    sign(b, 0);
    for (std::uint64_t s = 1; s <= 8; ++s)
        put_number(b, s * fs + fs - 4, 0xAA550000, 4);
    seal_exfat(v, 0);
    v.copy_sectors(0, 12, 12);
    return v;
}
