/*
 * Walks chains of EBRs on in-memory disks and compares the logical partitions found with
 * hand-written lists. A test fills a Disk with sectors built by table(), passes its reader() and
 * an MBR to walk_ebr_chain for one extended entry or to walk_ebr_chains for all of them, and
 * checks the LogicalChain returned, mostly through expect_chain. Tables hold relative numbers, a
 * data entry counting from its own EBR and a link from the start of the extended partition, while
 * results are absolute sectors. Where it matters how much is read, the Disk's list of reads is
 * checked as well.
 */
#include "mbr/logical.h"

#include "tables.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{

// One expected logical partition. Its start is an absolute sector and needs 64 bits, as EXT +
// 0xFFFFFFFF is past 32; the size stays the 32-bit number of the entry.
struct Want {
    std::uint64_t first;
    std::uint32_t size;
    std::uint64_t ebr;
};

// The count is asserted first because the loop indexes chain.partitions by the positions of want.
// A wrong count returns from this helper alone: broken_at is then not compared, and the calling
// test goes on.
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
// Also bounds the links: offset 9999 is sector 12047, the last inside, and offset 10000 breaks the
// chain. The chains generated in loops below reach offset 2550 at most, so they stop at their
// counts and not at this edge.
constexpr std::uint32_t EXT_SIZE = 10000;

struct ChainCase {
    const char *title;
    // Keyed by absolute sector. Some cases put a good table where the walk must not go: for a link
    // of offset 0xFFFFFFFF one lies at EXT - 1, because 2048 + 0xFFFFFFFF cut to 32 bits is 2047.
    std::map<std::uint64_t, Sector> ebrs;
    // Sectors whose read is to fail. They are in ebrs too, so the break comes from the failed read
    // and not from a missing table.
    std::set<std::uint64_t> unreadable;
    std::vector<Want> want;
    // The sector the walk could not go on to: out of bounds, unreadable, unsigned or already
    // visited. Empty when the chain ended in order, and also when the first EBR was read but has
    // no 55 AA.
    std::optional<std::uint64_t> broken_at;
};

TEST(EbrChain, FollowsTheRulesOfTheChain)
{
    // Both offsets count from EXT whichever EBR holds the link, so link2 found in the EBR at EXT +
    // 1000 leads to EXT + 2000 and not EXT + 3000. The size 200 matters to the EBR reached: its
    // entries 2 and 3 must end within it.
    const Entry link1{0x05, 1000, 200}, link2{0x05, 2000, 200};
    // Two cases turn on sums. Behind a link of 200 sectors, entry 2 at 100 with 101 ends at 201
    // and is dropped, entry 3 at 150 with 50 ends at 200 and stays, and entry 1 is kept though it
    // ends at 360. In the EBR at offset 9000, entry 2 ends at 9000 + 100 + 1000 = 10100, past the
    // 10000 of the extended partition, while entry 3 ends at exactly 10000.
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
        {"of two links neither gets a number and the first is followed",
         {{EXT, table({link1, link2})},
          {EXT + 1000, table({{0x83, 63, 100}})},
          {EXT + 2000, table({{0x07, 63, 100}})}},
         {},
         {{EXT + 1063, 100, EXT + 1000}},
         std::nullopt},
        {"a DR-DOS link in entry 0: the data in entry 1 is the logical partition",
         {{EXT, table({link1, {0x83, 63, 100}})}, {EXT + 1000, table({{0x07, 63, 100}})}},
         {},
         {{EXT + 63, 100, EXT}, {EXT + 1063, 100, EXT + 1000}},
         std::nullopt},
        {"a link in entry 2 is followed; an extended entry of size 0 is no link",
         {{EXT, table({{0x83, 63, 100}, {0x05, 1000, 0}, link2})},
          {EXT + 1000, table({{0x83, 63, 100}})},
          {EXT + 2000, table({{0x07, 63, 100}})}},
         {},
         {{EXT + 63, 100, EXT}, {EXT + 2063, 100, EXT + 2000}},
         std::nullopt},
        {"OS/2: data in all four entries",
         {{EXT, table({{0x83, 1, 10}, {0x07, 11, 10}, {0x0B, 21, 10}, {0x82, 31, 10}})}},
         {},
         {{EXT + 1, 10, EXT}, {EXT + 11, 10, EXT}, {EXT + 21, 10, EXT}, {EXT + 31, 10, EXT}},
         std::nullopt},
        {"entries 2 and 3 must fit the link that led there; entry 1 need not",
         {{EXT, table({{0x83, 63, 100}, link1})},
          {EXT + 1000, table({{0x83, 1, 50}, {0x07, 60, 300}, {0x0B, 100, 101}, {0x82, 150, 50}})}},
         {},
         {{EXT + 63, 100, EXT},
          {EXT + 1001, 50, EXT + 1000},
          {EXT + 1060, 300, EXT + 1000},
          {EXT + 1150, 50, EXT + 1000}},
         std::nullopt},
        {"entries 2 and 3 must lie inside the extended partition",
         {{EXT, table({{0x83, 63, 100}, {0x05, 9000, 2000}})},
          {EXT + 9000, table({{}, {}, {0x83, 100, 1000}, {0x07, 100, 900}})}},
         {},
         {{EXT + 63, 100, EXT}, {EXT + 9100, 900, EXT + 9000}},
         std::nullopt},
        {"links of types 0F and 85 are followed; one of size 0 ends the chain",
         {{EXT, table({{0x83, 63, 100}, {0x0F, 1000, 200}})},
          {EXT + 1000, table({{0x83, 63, 100}, {0x85, 2000, 200}})},
          {EXT + 2000, table({{0x83, 63, 100}, {0x05, 3000, 0}})}},
         {},
         {{EXT + 63, 100, EXT}, {EXT + 1063, 100, EXT + 1000}, {EXT + 2063, 100, EXT + 2000}},
         std::nullopt},
        // Where Linux loops (it reads the EBR again and numbers its data
        // once more, up to partition 255) and libblkid ends without a word.
        {"a link of offset 0 loops back to the first EBR and breaks there",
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
        {"a logical partition where an earlier one starts is numbered again (libblkid skips it)",
         {{EXT, table({{0x83, 1063, 100}, link1})}, {EXT + 1000, table({{0x83, 63, 100}})}},
         {},
         {{EXT + 1063, 100, EXT}, {EXT + 1063, 100, EXT + 1000}},
         std::nullopt},
        {"a loop back to a later EBR breaks at that EBR",
         {{EXT, table({{0x83, 63, 100}, link1})},
          {EXT + 1000, table({{0x83, 63, 100}, link2})},
          {EXT + 2000, table({{0x83, 63, 100}, link1})}},
         {},
         {{EXT + 63, 100, EXT}, {EXT + 1063, 100, EXT + 1000}, {EXT + 2063, 100, EXT + 2000}},
         EXT + 1000},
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
        {"a data partition in entry 1 is a logical partition, no link",
         {{EXT, table({{0x83, 63, 100}, {0x83, 1000, 200}})},
          {EXT + 1000, table({{0x83, 63, 100}})}},
         {},
         {{EXT + 63, 100, EXT}, {EXT + 1000, 200, EXT}},
         std::nullopt},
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
    // Boot flag 80, CHS start, type 83, CHS end, then start 63 and size 100 as little-endian
    // 32-bit numbers: the same partition as in the table above, with known bytes in the other
    // fields.
    const std::uint8_t entry[16] = {0x80, 0x01, 0x02, 0x03, 0x83, 0xFE, 0xFF, 0xFF,
                                    63,   0,    0,    0,    100,  0,    0,    0};
    std::copy(std::begin(entry), std::end(entry), ebr.begin() + 446);
    disk.units[EXT] = ebr;
    const LogicalChain chain = walk_ebr_chain(table({{0x05, EXT, EXT_SIZE}}), 0, disk.reader());
    ASSERT_EQ(chain.partitions.size(), 1u);
    EXPECT_TRUE(std::equal(std::begin(entry), std::end(entry), chain.partitions[0].entry.begin()));
}

TEST(EbrChain, StopsAfter255Ebrs)
{
    for (const std::uint32_t ebrs : {255u, 256u}) {
        SCOPED_TRACE(ebrs);
        Disk disk;
        // EBR i lies at EXT + 10 * i with 9 sectors of data behind it. Only the last one has no
        // link, so a chain of exactly 255 ends in order.
        for (std::uint32_t i = 0; i < ebrs; ++i) {
            if (i + 1 < ebrs)
                disk.units[EXT + 10 * i] = table({{0x83, 1, 9}, {0x05, 10 * (i + 1), 10}});
            else
                disk.units[EXT + 10 * i] = table({{0x83, 1, 9}});
        }
        const LogicalChain chain = walk_ebr_chain(table({{0x05, EXT, EXT_SIZE}}), 0, disk.reader());
        EXPECT_EQ(chain.partitions.size(), 255u);
        if (ebrs == 255) {
            EXPECT_EQ(chain.broken_at, std::nullopt);
        } else {
            // Counting from 0, EBR 255 is the 256th: sector 2048 + 2550 = 4598.
            EXPECT_EQ(chain.broken_at, EXT + 10 * 255);
        }
        // The same for both lengths: the limit is applied before the read, not after it.
        EXPECT_EQ(disk.reads.size(), 255u);
    }
}

// Linux reads no more EBRs after 100 in a row without a logical partition.
TEST(EbrChain, StopsAfter100EbrsWithoutData)
{
    for (const std::uint32_t empty : {99u, 100u}) {
        SCOPED_TRACE(empty);
        Disk disk;
        disk.units[EXT] = table({{0x83, 1, 9}, {0x05, 10, 10}});
        for (std::uint32_t i = 1; i <= empty; ++i)
            disk.units[EXT + 10 * i] = table({{}, {0x05, 10 * (i + 1), 10}});
        // Data behind the run of empty EBRs shows whether the walk got there. It lies at EXT +
        // 1000 after 99 of them and at EXT + 1010 after 100.
        disk.units[EXT + 10 * (empty + 1)] = table({{0x83, 1, 9}});
        const LogicalChain chain = walk_ebr_chain(table({{0x05, EXT, EXT_SIZE}}), 0, disk.reader());
        if (empty == 99) {
            expect_chain(chain, {{EXT + 1, 9, EXT}, {EXT + 1001, 9, EXT + 1000}}, std::nullopt);
        } else {
            expect_chain(chain, {{EXT + 1, 9, EXT}}, EXT + 1010);
        }
    }
}

TEST(EbrChain, AnExtendedEntryAtSectorZeroIsNoChain)
{
    Disk disk;
    const Sector mbr = table({{0x05, 0, EXT_SIZE}});
    // Put on the disk so that a read would succeed: the break at 0 has to come from the rule, not
    // from a missing sector.
    disk.units[0] = mbr;
    expect_chain(walk_ebr_chain(mbr, 0, disk.reader()), {}, 0);
    EXPECT_TRUE(disk.reads.empty());
}

// Linux numbers on across a second extended entry; walk_ebr_chains gives the
// chains in entry order for the callers to number 5, 6, ...
TEST(EbrChains, EveryExtendedEntryInEntryOrder)
{
    Disk disk;
    disk.units[1000] = table({{0x83, 1, 99}, {0x05, 100, 100}});
    disk.units[1100] = table({{0x82, 1, 99}});
    disk.units[5000] = table({{0x07, 2, 98}});
    // Entry 0 lies behind entry 3 on the disk, so sorting by sector would give another order.
    // Entry 1 is data and gets no chain, entry 2 gets an empty one for its size of 0.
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

// Linux numbers no partition past 255: of two chains of 200, the second
// gives 51.
TEST(EbrChains, NumbersEndAt255)
{
    std::vector<LogicalChain> chains(2);
    for (LogicalChain &chain : chains)
        for (std::uint64_t i = 0; i < 200; ++i)
            chain.partitions.push_back({{}, 100 + i, 1, 99 + i, 0});
    // Number 255 falls here: the first chain takes 5 to 204 and the second goes on at 205, so its
    // index 50 gets 205 + 50. The start 7 occurs nowhere else, as the others begin at 100 or more.
    chains[1].partitions[50].first_sector = 7;
    const std::vector<LogicalPartition> numbered = logical_partitions(chains);
    ASSERT_EQ(numbered.size(), std::size_t{LAST_PARTITION_NUMBER - FIRST_LOGICAL_NUMBER + 1});
    EXPECT_EQ(numbered.back().first_sector, 7u);
}

TEST(EbrChains, NoExtendedEntryReadsNothing)
{
    Disk disk;
    const Sector mbr = table({{0x83, 63, 900}, {0xEE, 1, 0xFFFFFFFF}});
    EXPECT_TRUE(walk_ebr_chains(mbr, disk.reader()).empty());
    EXPECT_TRUE(disk.reads.empty());
}

} // namespace

TEST(EbrChain, ListsEveryEbrReadThoseThatOnlyLinkToo)
{
    const Entry link1{0x05, 1000, 200}, link2{0x05, 2000, 200};
    // The EBR at EXT + 1000 gives no partition, so chain.partitions alone would hide it. The last
    // one links back to it.
    Disk disk{{{EXT, table({{0x83, 63, 100}, link1})},
               {EXT + 1000, table({{0x83, 63, 0}, link2})},
               {EXT + 2000, table({{0x83, 63, 100}, link1})}},
              {},
              {}};
    const Sector mbr = table({{0x05, EXT, EXT_SIZE}});
    const LogicalChain chain = walk_ebr_chain(mbr, 0, disk.reader());
    // A sector is listed once: the loop back to EXT + 1000 is reported in broken_at and not added
    // here.
    EXPECT_EQ(chain.ebrs, (std::vector<std::uint64_t>{EXT, EXT + 1000, EXT + 2000}));
    EXPECT_EQ(chain.broken_at, EXT + 1000);

    // A first EBR without 55 AA is none.
    Disk unsigned_first{{{EXT, table({{0x83, 63, 100}}, false)}}, {}, {}};
    EXPECT_TRUE(walk_ebr_chain(mbr, 0, unsigned_first.reader()).ebrs.empty());
}
