/*
 * Exercises sector reads and writes on image files instead of disks. Before a test body runs, the
 * fixture writes five images and a device map into a scratch directory and loads the map, so that
 * drive numbers lead to those files; afterwards the directory is removed. The bodies read through
 * one open or send write requests, then read the image file back and compare it with its state
 * before. Expected bytes follow from their offset, so they are computed and not stored.
 */
#include "device/device_map.h"
#include "device/sector_io.h"
#include "mbr/mbr.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// The drives of a run are resolved once a process: each test keeps to drives of its own.
namespace
{

// Byte `at` of an image: differs from sector to sector and within one.
std::uint8_t byte_at(std::size_t at)
{
    // A sector advances the first term by 512 * 7 = 3584 = 14 * 256, so that term alone would
    // repeat the same bytes in each sector; the second adds 13 per sector. Byte 0 is 0, byte 512
    // is 3597 & 0xFF = 13. Sectors 256 apart look alike.
    return static_cast<std::uint8_t>((at * 7 + at / 512 * 13) & 0xFF);
}

// The patterned image with bytes 440 to 443, where an MBR keeps its disk signature, set to one
// value. The size must be at least 444.
std::vector<std::uint8_t> image_bytes(std::size_t size, std::uint8_t signature)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = byte_at(i);
    for (std::size_t i = 440; i < 444; ++i)
        bytes[i] = signature;
    return bytes;
}

// The stream closes on return, so the bytes are in the file before anyone opens it to read.
void write_file(const fs::path &path, const std::vector<std::uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SectorIo : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir = scratch_path("sector-io");
        fs::create_directories(dir);
        write_file(dir / "a.img", image_bytes(300 * 512 + 100, 0x11));
        write_file(dir / "b.img", image_bytes(16 * 4096, 0x22));
        write_file(dir / "zero.img", image_bytes(4 * 512, 0x00));
        write_file(dir / "signed.img", image_bytes(4 * 512, 0x5A));
        write_file(dir / "c.img", image_bytes(16 * 4096, 0x33));
        // The stream is a temporary that closes at the end of the statement, before the map is
        // loaded. The number after a slash is the sector size; drive 90 without one reads as 512.
        // Number 94 is left out for the missing-drive case.
        std::ofstream(dir / "d.map")
            << "90 a.img\n91/4096 b.img\n92 zero.img\n93 signed.img\n95/4096 c.img\n";
        std::optional<MapError> error = load_device_map((dir / "d.map").string().c_str());
        ASSERT_FALSE(error) << error->what;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(SectorIo, RunsAndChainsThroughOneOpen)
{
    std::vector<std::uint8_t> run(200 * 512); // more than one transfer buffer
    std::vector<std::uint8_t> one(512);
    // Starting from true, these two fail the checks below if the callback never assigns them.
    bool past_end = true;
    bool across_end = true;
    bool chain = true;
    DriveView seen;
    DiskResult result =
        read_through_one_open(0x90, [&](const DriveView &view, const SectorRunReader &read) {
            seen = view;
            EXPECT_TRUE(read(50, run));
            // Back and forth and up to the last sector: a reader that relied on the previous
            // position would return the wrong bytes. After a first failure the && skips the
            // remaining reads.
            for (std::uint64_t sector : {7u, 3u, 299u, 0u}) {
                chain = chain && read(sector, one) && one[0] == byte_at(sector * 512) &&
                        one[511] == byte_at(sector * 512 + 511);
            }
            // Sector 300 would start in the 100-byte tail. The next read starts inside the drive
            // but its second sector does not exist, so the whole read must fail.
            past_end = read(300, one);
            std::vector<std::uint8_t> two(1024);
            across_end = read(299, two);
        });
    ASSERT_TRUE(disk_ok(result));
    EXPECT_EQ(seen.sector_size, 512u);
    ASSERT_TRUE(seen.sectors.has_value());
    EXPECT_EQ(*seen.sectors, 300u); // the 100 bytes after the last whole sector are none
    // 509 is 3 less than a sector, so the samples move through it: offset 509 of the first sector,
    // then 506 of the second. The last byte is checked apart because the steps need not land on
    // it.
    for (std::size_t i = 0; i < run.size(); i += 509)
        ASSERT_EQ(run[i], byte_at(50 * 512 + i)) << "byte " << i;
    EXPECT_EQ(run.back(), byte_at(250 * 512 - 1));
    EXPECT_TRUE(chain);
    EXPECT_FALSE(past_end);
    EXPECT_FALSE(across_end);
    EXPECT_EQ(drive_sector_count(0x90), std::optional<std::uint64_t>(300));
    bool in_use = true;
    EXPECT_TRUE(disk_ok(drive_in_use(0x90, in_use)));
    EXPECT_FALSE(in_use); // an image is never in use
}

TEST_F(SectorIo, LargeSectorsAndMissingDrives)
{
    std::vector<std::uint8_t> sector(4096);
    DiskResult result =
        read_through_one_open(0x91, [&](const DriveView &view, const SectorRunReader &read) {
            EXPECT_EQ(view.sector_size, 4096u);
            EXPECT_EQ(view.sectors, std::optional<std::uint64_t>(16));
            EXPECT_TRUE(read(2, sector));
            EXPECT_FALSE(read(2, std::span<std::uint8_t>(sector).first(512))); // not a whole sector
        });
    ASSERT_TRUE(disk_ok(result));
    EXPECT_EQ(sector[0], byte_at(2 * 4096));
    EXPECT_EQ(sector[4095], byte_at(3 * 4096 - 1));

    bool walked = false;
    result = read_through_one_open(
        0x94, [&](const DriveView &, const SectorRunReader &) { walked = true; });
    EXPECT_EQ(result.error, DiskError::no_such_disk);
    EXPECT_FALSE(walked);
    EXPECT_FALSE(drive_sector_count(0x94).has_value());
}

TEST_F(SectorIo, BootCodeKeepsANonZeroDiskSignature)
{
    Sector code{};
    code.fill(0xC3);
    // With 446 bytes asked for, a signature of zero lets all of them go in, while 0x5A makes the
    // write stop at 440, so the signature and the two bytes after it stay.
    for (auto [drive, name, signature, want] :
         {std::tuple{DriveNo{0x92}, "zero.img", std::uint8_t{0x00}, std::size_t{446}},
          std::tuple{DriveNo{0x93}, "signed.img", std::uint8_t{0x5A}, std::size_t{440}}}) {
        std::vector<std::uint8_t> before = read_file(dir / name);
        SectorWrite write =
            write_sector({.image = code, .count = 446, .keep_disk_signature = true}, drive);
        ASSERT_TRUE(disk_ok(write.result));
        EXPECT_EQ(write.written, want) << name;
        std::vector<std::uint8_t> after = read_file(dir / name);
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < after.size(); ++i)
            ASSERT_EQ(after[i], i < want ? 0xC3 : before[i]) << name << ", byte " << i;
        EXPECT_EQ(after[440], signature == 0 ? 0xC3 : signature) << name;
    }
}

// Any sector, whole logical sectors: bytes [keep_from, keep_to) and those
// past the first 512 stay, the neighbours are untouched, the read-back is
// the sector as it now is.
TEST_F(SectorIo, OneSectorKeepsItsRangeAndTheRestOfTheLogicalSector)
{
    Sector code{};
    code.fill(0xE8);
    std::vector<std::uint8_t> before = read_file(dir / "b.img");
    SectorWrite write =
        write_sector({.sector = 5, .image = code, .keep_from = 3, .keep_to = 90}, 0x91);
    ASSERT_TRUE(disk_ok(write.result));
    std::vector<std::uint8_t> after = read_file(dir / "b.img");
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        // Sector 5 begins at byte 20480. Of its first 512 bytes, offsets 0 to 2 and 90 to 511 come
        // from the code; 3 to 89 and 512 to 4095 keep the old pattern.
        bool from_code = i >= 5 * 4096 && i < 5 * 4096 + 512 && (i % 4096 < 3 || i % 4096 >= 90);
        ASSERT_EQ(after[i], from_code ? 0xE8 : before[i]) << "byte " << i;
    }
    EXPECT_TRUE(std::equal(write.now.begin(), write.now.end(), after.begin() + 5 * 4096));
    // The sector does not hold zeros, so the expected earlier contents do not match and the write
    // is refused; the file must still equal its state after the first write.
    std::vector<std::uint8_t> stale(4096, 0);
    EXPECT_EQ(write_sector({.sector = 5, .image = code, .before = &stale}, 0x91).result.error,
              DiskError::changed);
    EXPECT_EQ(read_file(dir / "b.img"), after);
}

// A whole logical sector as a run of one: the image's 512 bytes and the
// run's after them, the neighbours untouched.
TEST_F(SectorIo, WholeLogicalSector)
{
    std::vector<std::uint8_t> whole(4096, 0x6B);
    std::fill_n(whole.begin(), SAVED_SECTOR_SIZE, 0x4D);
    const ConstSectorSpan code(whole.data(), SAVED_SECTOR_SIZE);
    std::vector<std::uint8_t> before = read_file(dir / "b.img");
    SectorWrite write = write_sector({.sector = 7, .image = code, .run = whole}, 0x91);
    ASSERT_TRUE(disk_ok(write.result));
    EXPECT_EQ(write.written, 4096u);
    std::vector<std::uint8_t> after = read_file(dir / "b.img");
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        const bool in_sector = i >= 7 * 4096 && i < 8 * 4096;
        ASSERT_EQ(after[i], !in_sector ? before[i] : i % 4096 < 512 ? 0x4D : 0x6B) << "byte " << i;
    }
}

} // namespace

// A run of whole logical sectors is one checked write: what it must still
// hold is the whole run, the kept bytes are the first sector's, nothing
// past the run changes, and a run that leaves the disk is not begun.
TEST_F(SectorIo, ARunOfSectorsIsOneCheckedWrite)
{
    const std::vector<std::uint8_t> before = read_file(dir / "c.img");
    const std::vector<std::uint8_t> run(3 * 4096, 0xC7);
    const std::vector<std::uint8_t> shown(before.begin() + 4 * 4096, before.begin() + 7 * 4096);
    std::vector<std::uint8_t> stale = shown;
    stale[2 * 4096 + 100] ^= 1; // the run's last sector changed since it was shown
    // The request keeps the pointer `held` and a span over `run`, so both must outlive the
    // write_sector call.
    const auto request = [&](std::uint64_t first, const std::vector<std::uint8_t> *held) {
        return SectorWriteRequest{.sector = first,
                                  .image = ConstSectorSpan(run.data(), SAVED_SECTOR_SIZE),
                                  .keep_from = 3,
                                  .keep_to = 90,
                                  .before = held,
                                  .run = run};
    };
    EXPECT_EQ(write_sector(request(4, &stale), 0x95).result.error, DiskError::changed);
    // The drive has sectors 0 to 15, and a run of three from 14 needs 16 as well. Both refusals
    // come before the good write, so the file can still be compared with its first state.
    EXPECT_EQ(write_sector(request(14, nullptr), 0x95).result.error, DiskError::past_end);
    EXPECT_EQ(read_file(dir / "c.img"), before);

    SectorWrite write = write_sector(request(4, &shown), 0x95);
    ASSERT_TRUE(disk_ok(write.result));
    EXPECT_EQ(write.written, run.size());
    const std::vector<std::uint8_t> after = read_file(dir / "c.img");
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        const bool in_run = i >= 4 * 4096 && i < 7 * 4096;
        // Offsets 3 to 89 stay in sector 4 alone; the same offsets of sectors 5 and 6 are
        // overwritten.
        const bool kept = i >= 4 * 4096 + 3 && i < 4 * 4096 + 90;
        ASSERT_EQ(after[i], in_run && !kept ? 0xC7 : before[i]) << "byte " << i;
    }
    EXPECT_EQ(write.now,
              std::vector<std::uint8_t>(after.begin() + 4 * 4096, after.begin() + 7 * 4096));
}
