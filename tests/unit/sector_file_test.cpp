/*
 * Tests the life of a SectorFile, which puts one sector into a named file. open_sector_file comes
 * first and already refuses names that cannot be written; after it, either save_sector_file writes
 * the sector or abandon_sector_file gives up. On giving up, a file that the open had to create is
 * removed, while one that was there before keeps its contents.
 */
#include "sector_file.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace
{

class SectorFileTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir = scratch_path("sector-file");
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const char *name) const { return (dir / name).string(); }

    static std::string contents(const std::string &file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static void write(const std::string &file, const std::string &text)
    {
        std::ofstream(file, std::ios::binary) << text;
    }

    fs::path dir;
};

// The bytes repeat only after 256, as 7 is odd, so a shift by a few bytes or a cut shows in the
// comparison.
Sector pattern()
{
    Sector sector{};
    for (std::size_t i = 0; i < sector.size(); ++i)
        sector[i] = static_cast<std::uint8_t>(i * 7);
    return sector;
}

TEST_F(SectorFileTest, NewFileHoldsExactlyTheSector)
{
    SectorFile file;
    ASSERT_TRUE(open_sector_file(path("new.sec"), file));
    Sector sector = pattern();
    ASSERT_EQ(save_sector_file(file, sector), 0);
    EXPECT_EQ(contents(path("new.sec")), std::string(sector.begin(), sector.end()));
}

TEST_F(SectorFileTest, ExistingFileIsReplacedWholeWhenSaved)
{
    // 2000 bytes are more than a sector, so the old tail has to go as well. The three bytes of
    // short.sec below cover a file that must grow.
    write(path("old.sec"), std::string(2000, 'x'));
    SectorFile file;
    ASSERT_TRUE(open_sector_file(path("old.sec"), file));
    Sector sector = pattern();
    ASSERT_EQ(save_sector_file(file, sector), 0);
    EXPECT_EQ(contents(path("old.sec")), std::string(sector.begin(), sector.end()));

    write(path("short.sec"), "abc");
    // The same SectorFile is used again: after a save it can be opened for another name.
    ASSERT_TRUE(open_sector_file(path("short.sec"), file));
    ASSERT_EQ(save_sector_file(file, sector), 0);
    EXPECT_EQ(contents(path("short.sec")), std::string(sector.begin(), sector.end()));
}

TEST_F(SectorFileTest, ExistingFileIsKeptWhenTheReadFails)
{
    write(path("old.sec"), "earlier backup");
    SectorFile file;
    ASSERT_TRUE(open_sector_file(path("old.sec"), file));
    abandon_sector_file(file);
    EXPECT_EQ(contents(path("old.sec")), "earlier backup");
}

TEST_F(SectorFileTest, CreatedFileIsRemovedWhenTheReadFails)
{
    SectorFile file;
    ASSERT_TRUE(open_sector_file(path("new.sec"), file));
    // Without this check the test would also pass if the open had never made the file.
    EXPECT_TRUE(fs::exists(path("new.sec")));
    abandon_sector_file(file);
    EXPECT_FALSE(fs::exists(path("new.sec")));
}

TEST_F(SectorFileTest, UnopenableFileFailsBeforeAnyRead)
{
    SectorFile file;
    EXPECT_FALSE(open_sector_file(path("missing-dir/x.sec"), file));
    EXPECT_FALSE(open_sector_file(dir.string(), file));
}

TEST_F(SectorFileTest, FailedWriteIsReported)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    SectorFile file;
    // /dev/full opens without error and refuses the write, so the failure has to come back from
    // the save.
    ASSERT_TRUE(open_sector_file("/dev/full", file));
    EXPECT_EQ(save_sector_file(file, pattern()), -1);
    // The reason is still in errno after save_sector_file has returned, so a caller can report it.
    EXPECT_EQ(errno, ENOSPC);
}

} // namespace
