#include "mbr/logical.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{

struct Entry {
    std::uint8_t type = 0;
    std::uint32_t start = 0;
    std::uint32_t size = 0;
};

// An MBR or EBR: entries from 0 on, 55 AA unless told otherwise.
Sector table(std::initializer_list<Entry> entries, bool sign = true)
{
    Sector s{};
    std::size_t at = 446;
    for (const Entry &e : entries) {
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

// Sectors not set read as zeros; unreadable ones fail.
struct Disk {
    std::map<std::uint64_t, Sector> sectors;
    std::set<std::uint64_t> unreadable;
    std::vector<std::uint64_t> reads;

    EbrReader reader()
    {
        return [this](std::uint64_t sector, SectorSpan out) {
            reads.push_back(sector);
            if (unreadable.count(sector) != 0)
                return false;
            auto it = sectors.find(sector);
            if (it == sectors.end())
                std::fill(out.begin(), out.end(), 0);
            else
                std::copy(it->second.begin(), it->second.end(), out.begin());
            return true;
        };
    }
};

struct Want {
    std::uint64_t first;
    std::uint32_t size;
    std::uint64_t ebr;
};

void expect_chain(const LogicalChain &chain, const std::vector<Want> &want,
                  std::optional<std::uint64_t> broken_at)
{
    ASSERT_EQ(chain.partitions.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(chain.partitions[i].first_sector, want[i].first) << "logical " << i;
        EXPECT_EQ(chain.partitions[i].size, want[i].size) << "logical " << i;
        EXPECT_EQ(chain.partitions[i].ebr_sector, want[i].ebr) << "logical " << i;
    }
    EXPECT_EQ(chain.broken_at, broken_at);
}

// The extended partition of the chain cases: entry 1, sectors 2048..12047.
constexpr std::uint32_t EXT = 2048;
constexpr std::uint32_t EXT_SIZE = 10000;

struct ChainCase {
    const char *title;
    std::map<std::uint64_t, Sector> ebrs;
    std::set<std::uint64_t> unreadable;
    std::vector<Want> want;
    std::optional<std::uint64_t> broken_at;
};

TEST(EbrChain, FollowsTheRulesOfTheChain)
{
    const Entry link1{0x05, 1000, 200}, link2{0x05, 2000, 200};
    const ChainCase cases[] = {
        {"three logical partitions",
         {{EXT, table({{0x83, 63, 100}, link1})},
          {EXT + 1000, table({{0x07, 63, 137}, link2})},
          {EXT + 2000, table({{0x0B, 1, 50}})}},
         {},
         {{EXT + 63, 100, EXT}, {EXT + 1063, 137, EXT + 1000}, {EXT + 2001, 50, EXT + 2000}},
         std::nullopt},
        {"an entry 0 of size 0 gets no number, the chain goes on",
         {{EXT, table({{0x83, 63, 100}, link1})},
          {EXT + 1000, table({{0x83, 63, 0}, link2})},
          {EXT + 2000, table({{0x83, 63, 100}})}},
         {},
         {{EXT + 63, 100, EXT}, {EXT + 2063, 100, EXT + 2000}},
         std::nullopt},
        {"an entry 0 of type 00 with a size is a logical partition, as for Linux",
         {{EXT, table({{0x00, 63, 100}})}},
         {},
         {{EXT + 63, 100, EXT}},
         std::nullopt},
        {"an entry 0 of an extended type gets no number",
         {{EXT, table({{0x05, 63, 100}, link1})}, {EXT + 1000, table({{0x83, 63, 100}})}},
         {},
         {{EXT + 1063, 100, EXT + 1000}},
         std::nullopt},
        {"links of types 0F and 85 are followed; one of size 0 ends the chain",
         {{EXT, table({{0x83, 63, 100}, {0x0F, 1000, 200}})},
          {EXT + 1000, table({{0x83, 63, 100}, {0x85, 2000, 200}})},
          {EXT + 2000, table({{0x83, 63, 100}, {0x05, 3000, 0}})}},
         {},
         {{EXT + 63, 100, EXT}, {EXT + 1063, 100, EXT + 1000}, {EXT + 2063, 100, EXT + 2000}},
         std::nullopt},
        {"a loop back to an earlier EBR breaks at that EBR",
         {{EXT, table({{0x83, 63, 100}, link1})},
          {EXT + 1000, table({{0x83, 63, 100}, {0x05, 0, 200}})}},
         {},
         {{EXT + 63, 100, EXT}, {EXT + 1063, 100, EXT + 1000}},
         EXT},
        {"an EBR that links to itself",
         {{EXT, table({{0x83, 63, 100}, {0x05, 0, 200}})}},
         {},
         {{EXT + 63, 100, EXT}},
         EXT},
        {"a link to the last sector of the extended partition is inside",
         {{EXT, table({{0x83, 63, 100}, {0x05, EXT_SIZE - 1, 1}})},
          {EXT + EXT_SIZE - 1, table({{0x83, 0, 1}})}},
         {},
         {{EXT + 63, 100, EXT}, {EXT + EXT_SIZE - 1, 1, EXT + EXT_SIZE - 1}},
         std::nullopt},
        {"a link just past the extended partition breaks at the sector it points to",
         {{EXT, table({{0x83, 63, 100}, {0x05, EXT_SIZE, 1}})},
          {EXT + EXT_SIZE, table({{0x83, 0, 1}})}},
         {},
         {{EXT + 63, 100, EXT}},
         EXT + EXT_SIZE},
        {"a link far out does not wrap",
         {{EXT, table({{0x83, 63, 100}, {0x05, 0xFFFFFFFF, 1}})},
          {std::uint64_t{EXT} + 0xFFFFFFFF, table({{0x83, 0, 1}})},
          {EXT - 1, table({{0x83, 0, 1}})}},
         {},
         {{EXT + 63, 100, EXT}},
         std::uint64_t{EXT} + 0xFFFFFFFF},
        {"a link of a non-extended type breaks the chain",
         {{EXT, table({{0x83, 63, 100}, {0x83, 1000, 200}})},
          {EXT + 1000, table({{0x83, 63, 100}})}},
         {},
         {{EXT + 63, 100, EXT}},
         EXT + 1000},
        {"a first EBR without 55 AA: no logical partitions, no break",
         {{EXT, table({{0x83, 63, 100}, link1}, false)}, {EXT + 1000, table({{0x83, 63, 100}})}},
         {},
         {},
         std::nullopt},
        {"a later EBR without 55 AA breaks the chain",
         {{EXT, table({{0x83, 63, 100}, link1})},
          {EXT + 1000, table({{0x83, 63, 100}, link2}, false)},
          {EXT + 2000, table({{0x83, 63, 100}})}},
         {},
         {{EXT + 63, 100, EXT}},
         EXT + 1000},
        {"an unreadable later EBR breaks the chain",
         {{EXT, table({{0x83, 63, 100}, link1})}, {EXT + 1000, table({{0x83, 63, 100}})}},
         {EXT + 1000},
         {{EXT + 63, 100, EXT}},
         EXT + 1000},
        {"an unreadable first EBR breaks the chain",
         {{EXT, table({{0x83, 63, 100}})}},
         {EXT},
         {},
         EXT},
        {"logical starts and sizes are the full 32 bits, the sum 64",
         {{EXT, table({{0x83, 0xFFFFFFFF, 0xFFFFFFFF}})}},
         {},
         {{std::uint64_t{EXT} + 0xFFFFFFFF, 0xFFFFFFFF, EXT}},
         std::nullopt},
    };
    for (const ChainCase &c : cases) {
        SCOPED_TRACE(c.title);
        Disk disk{c.ebrs, c.unreadable, {}};
        const Sector mbr = table({{0x83, 63, 1985}, {0x05, EXT, EXT_SIZE}});
        expect_chain(walk_ebr_chain(mbr, 1, disk.reader()), c.want, c.broken_at);
    }
}

TEST(EbrChain, KeepsTheRawEntryBytes)
{
    Disk disk;
    Sector ebr = table({{0x83, 63, 100}});
    const std::uint8_t entry[16] = {0x80, 0x01, 0x02, 0x03, 0x83, 0xFE, 0xFF, 0xFF,
                                    63,   0,    0,    0,    100,  0,    0,    0};
    std::copy(std::begin(entry), std::end(entry), ebr.begin() + 446);
    disk.sectors[EXT] = ebr;
    const LogicalChain chain = walk_ebr_chain(table({{0x05, EXT, EXT_SIZE}}), 0, disk.reader());
    ASSERT_EQ(chain.partitions.size(), 1u);
    EXPECT_TRUE(std::equal(std::begin(entry), std::end(entry), chain.partitions[0].entry.begin()));
}

TEST(EbrChain, StopsAfter255Ebrs)
{
    for (const std::uint32_t ebrs : {255u, 256u}) {
        SCOPED_TRACE(ebrs);
        Disk disk;
        for (std::uint32_t i = 0; i < ebrs; ++i) {
            if (i + 1 < ebrs)
                disk.sectors[EXT + 10 * i] = table({{0x83, 1, 9}, {0x05, 10 * (i + 1), 10}});
            else
                disk.sectors[EXT + 10 * i] = table({{0x83, 1, 9}});
        }
        const LogicalChain chain = walk_ebr_chain(table({{0x05, EXT, EXT_SIZE}}), 0, disk.reader());
        EXPECT_EQ(chain.partitions.size(), 255u);
        if (ebrs == 255) {
            EXPECT_EQ(chain.broken_at, std::nullopt);
        } else {
            EXPECT_EQ(chain.broken_at, EXT + 10 * 255);
        }
        EXPECT_EQ(disk.reads.size(), 255u);
    }
}

TEST(EbrChain, AnExtendedEntryAtSectorZeroIsNoChain)
{
    Disk disk;
    const Sector mbr = table({{0x05, 0, EXT_SIZE}});
    disk.sectors[0] = mbr;
    expect_chain(walk_ebr_chain(mbr, 0, disk.reader()), {}, 0);
    EXPECT_TRUE(disk.reads.empty());
}

// Linux numbers on across a second extended entry; walk_ebr_chains gives the
// chains in entry order for the callers to number 5, 6, ...
TEST(EbrChains, EveryExtendedEntryInEntryOrder)
{
    Disk disk;
    disk.sectors[1000] = table({{0x83, 1, 99}, {0x05, 100, 100}});
    disk.sectors[1100] = table({{0x82, 1, 99}});
    disk.sectors[5000] = table({{0x07, 2, 98}});
    const Sector mbr =
        table({{0x0F, 5000, 1000}, {0x83, 63, 900}, {0x85, 1000, 0}, {0x05, 1000, 1000}});
    const std::vector<LogicalChain> chains = walk_ebr_chains(mbr, disk.reader());
    ASSERT_EQ(chains.size(), 3u);
    EXPECT_EQ(chains[0].mbr_entry, 0);
    expect_chain(chains[0], {{5002, 98, 5000}}, std::nullopt);
    EXPECT_EQ(chains[1].mbr_entry, 2); // size 0: nothing, as Linux skips it
    expect_chain(chains[1], {}, std::nullopt);
    EXPECT_EQ(chains[2].mbr_entry, 3);
    expect_chain(chains[2], {{1001, 99, 1000}, {1101, 99, 1100}}, std::nullopt);
}

TEST(EbrChains, NoExtendedEntryReadsNothing)
{
    Disk disk;
    const Sector mbr = table({{0x83, 63, 900}, {0xEE, 1, 0xFFFFFFFF}});
    EXPECT_TRUE(walk_ebr_chains(mbr, disk.reader()).empty());
    EXPECT_TRUE(disk.reads.empty());
}

} // namespace
