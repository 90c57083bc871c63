// Partition tables and a disk of them for the format layer's tests.
#pragma once

#include "mbr/logical.h"
#include "mbr/sector.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <vector>

struct Entry {
    std::uint8_t type = 0;
    std::uint32_t start = 0;
    std::uint32_t size = 0;
    std::uint8_t boot = 0;
};

// An MBR or EBR: entries from 0 on, 55 AA unless told otherwise.
inline Sector table(std::initializer_list<Entry> entries, bool sign = true)
{
    Sector s{};
    std::size_t at = 446;
    for (const Entry &e : entries) {
        s[at] = e.boot;
        s[at + 4] = e.type;
        for (int i = 0; i < 4; ++i) {
            s[at + 8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(e.start >> (8 * i));
            s[at + 12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(e.size >> (8 * i));
        }
        at += 16;
    }
    if (sign) {
        s[510] = 0x55;
        s[511] = 0xAA;
    }
    return s;
}

inline void put16(Sector &s, std::size_t at, std::uint16_t value)
{
    s[at] = static_cast<std::uint8_t>(value);
    s[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put32(Sector &s, std::size_t at, std::uint32_t value)
{
    put16(s, at, static_cast<std::uint16_t>(value));
    put16(s, at + 2, static_cast<std::uint16_t>(value >> 16));
}

// A disk of 512-byte units (those not set read as zeros) in logical sectors
// of sector_size bytes; unreadable sectors fail, and every read is counted.
struct Disk {
    std::map<std::uint64_t, Sector> units;
    std::set<std::uint64_t> unreadable;
    std::vector<std::uint64_t> reads;
    std::size_t sector_size = SAVED_SECTOR_SIZE;

    bool read(std::uint64_t sector, std::span<std::uint8_t> out)
    {
        reads.push_back(sector);
        if (unreadable.count(sector) != 0)
            return false;
        const std::size_t per = sector_size / SAVED_SECTOR_SIZE;
        for (std::size_t i = 0; i < out.size() / SAVED_SECTOR_SIZE; ++i) {
            auto it = units.find(sector * per + i);
            std::span<std::uint8_t> unit = out.subspan(i * SAVED_SECTOR_SIZE, SAVED_SECTOR_SIZE);
            if (it == units.end())
                std::fill(unit.begin(), unit.end(), 0);
            else
                std::copy(it->second.begin(), it->second.end(), unit.begin());
        }
        return true;
    }

    // Whole logical sectors.
    LogicalSectorReader sectors()
    {
        return
            [this](std::uint64_t first, std::span<std::uint8_t> out) { return read(first, out); };
    }

    // The first 512 bytes of a logical sector.
    EbrReader reader()
    {
        return [this](std::uint64_t sector, SectorSpan out) {
            std::vector<std::uint8_t> whole(sector_size);
            if (!read(sector, whole))
                return false;
            std::copy_n(whole.begin(), out.size(), out.begin());
            return true;
        };
    }
};
