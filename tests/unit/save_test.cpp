/*
 * Saves sectors to real files in a scratch directory and checks the bytes, names, messages and
 * exit codes that result. Most tests go through pull_sector, which opens the output, then calls a
 * read function for the sector, then writes it; the save() helper supplies a read that succeeds.
 * Others call open_output directly to see its status, errno and chosen OutputWay. Several tests
 * count reads to prove that a bad output name is refused before the disk is touched. The last test
 * covers open_input_file, which takes regular files only.
 */
#include "cli/frame.h"
#include "cli/save.h"
#include "files/input_file.h"
#include "files/output_file.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace
{

// Gives each test an empty directory and removes it afterwards. names() lists that directory, so a
// file too many or too few is noticed.
class SectorFileTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir = scratch_path("sector-file");
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        // A test may have taken away write permission, without which remove_all could not delete
        // the entries.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }

    std::string path(const char *name) const { return (dir / name).string(); }

    // A file that cannot be opened reads as empty.
    static std::string contents(const std::string &file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static void write(const std::string &file, const std::string &text)
    {
        // The temporary stream is closed at the end of the statement, so the bytes are in the file
        // when the call returns.
        std::ofstream(file, std::ios::binary) << text;
    }

    // The names in the directory: a leftover temporary file shows up here.
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const fs::directory_entry &entry : fs::directory_iterator(dir))
            found.push_back(entry.path().filename().string());
        // Directory order is unspecified; sorting makes it fixed, and expected lists must be in
        // the same order.
        std::ranges::sort(found);
        return found;
    }

    fs::path dir;
};

// 7 is odd, so 256 bytes in a row hold 256 different values (0, 7, 14 up to 252, then 259 - 256 =
// 3), and bytes lost or shifted by a few places show up in a comparison.
Sector pattern()
{
    Sector sector{};
    for (std::size_t i = 0; i < sector.size(); ++i)
        sector[i] = static_cast<std::uint8_t>(i * 7);
    return sector;
}

// Converted byte by byte to char, the form contents() returns, so that values above 127 compare
// equal.
std::string as_text(ConstSectorSpan sector)
{
    return {sector.begin(), sector.end()};
}

// The whole save through pull_sector, with a read that gives the sector.
int save(const std::string &name, ConstSectorSpan sector, const SaveRule &rule = {})
{
    // Returning 0 tells pull_sector that the buffer is filled; a failing read returns -1, as in
    // FailedReadLeavesEveryFileAsItWas.
    auto read = [sector](SectorSpan buffer) {
        std::ranges::copy(sector, buffer.begin());
        return 0;
    };
    return pull_sector(name, read, "Cannot read\n", "", rule);
}

TEST_F(SectorFileTest, SavedFileHoldsExactlyTheSectorAndNothingIsLeftBeside)
{
    Sector sector = pattern();
    // One old file is longer than a sector and one shorter: leftover bytes of the long one would
    // show in contents().
    write(path("long.sec"), std::string(2000, 'x'));
    write(path("short.sec"), "abc");
    for (const char *name : {"new.sec", "long.sec", "short.sec"}) {
        ASSERT_EQ(save(path(name), sector), 0) << name;
        EXPECT_EQ(contents(path(name)), as_text(sector)) << name;
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"long.sec", "new.sec", "short.sec"}));
}

TEST_F(SectorFileTest, ReplacementKeepsThePermissionBits)
{
    write(path("old.sec"), "old");
    // Mode 0640 differs from the 0644 that the common umask 022 gives a new file, so lost bits
    // would be seen.
    fs::permissions(path("old.sec"),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(save(path("old.sec"), pattern()), 0);
    EXPECT_EQ(fs::status(path("old.sec")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(SectorFileTest, FailedReadLeavesEveryFileAsItWas)
{
    write(path("old.sec"), "earlier backup");
    // Its target does not exist. Had the save created it before the read failed, gone.sec would
    // appear in names().
    fs::create_symlink("gone.sec", path("dangling.sec"));
    auto failing = [](SectorSpan) { return -1; };
    testing::internal::CaptureStderr();
    for (const char *name : {"old.sec", "new.sec", "dangling.sec"})
        EXPECT_EQ(pull_sector(path(name), failing, "Cannot read\n", ""), EXIT_DISK_FAILED) << name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot read\nCannot read\nCannot read\n");
    EXPECT_EQ(contents(path("old.sec")), "earlier backup");
    EXPECT_EQ(names(), (std::vector<std::string>{"dangling.sec", "old.sec"}));
    EXPECT_TRUE(fs::is_symlink(path("dangling.sec")));
}

TEST_F(SectorFileTest, SymlinkKeepsPointingAtItsReplacedTarget)
{
    Sector sector = pattern();
    fs::create_directories(dir / "sub");
    write(path("sub/target.sec"), "old");
    fs::create_symlink("sub/target.sec", path("link.sec"));
    // The target is missing but its directory is there, so the save creates sub/later.sec through
    // the link.
    fs::create_symlink("sub/later.sec", path("dangling.sec"));
    ASSERT_EQ(save(path("link.sec"), sector), 0);
    ASSERT_EQ(save(path("dangling.sec"), sector), 0);
    EXPECT_EQ(fs::read_symlink(path("link.sec")), "sub/target.sec");
    EXPECT_EQ(fs::read_symlink(path("dangling.sec")), "sub/later.sec");
    EXPECT_EQ(contents(path("sub/target.sec")), as_text(sector));
    EXPECT_EQ(contents(path("sub/later.sec")), as_text(sector));
    EXPECT_EQ(names(), (std::vector<std::string>{"dangling.sec", "link.sec", "sub"}));
}

TEST_F(SectorFileTest, FileLongerThanTheRuleAllowsIsKeptAndRefusedBeforeTheRead)
{
    write(path("at.sec"), std::string(1000, 'a'));
    write(path("over.sec"), std::string(1001, 'o'));
    int reads = 0;
    auto read = [&reads](SectorSpan buffer) {
        std::ranges::copy(pattern(), buffer.begin());
        // The comma expression counts the call and returns 0 for success.
        return ++reads, 0;
    };
    // The limit is inclusive: 1000 bytes are replaced, 1001 refused.
    SaveRule rule{.largest_replaced = 1000};
    testing::internal::CaptureStderr();
    EXPECT_EQ(pull_sector(path("at.sec"), read, "Cannot read\n", "", rule), 0);
    EXPECT_EQ(pull_sector(path("over.sec"), read, "Cannot read\n", "", rule), EXIT_FILE_FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              path("over.sec") + ": holds 1001 bytes, more than a saved sector; it is not replaced "
                                 "(remove it or name another file)\n");
    // The one read was for at.sec; over.sec was refused first.
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(contents(path("at.sec")), as_text(pattern()));
    EXPECT_EQ(contents(path("over.sec")), std::string(1001, 'o'));
    EXPECT_EQ(names(), (std::vector<std::string>{"at.sec", "over.sec"}));
}

TEST_F(SectorFileTest, OtherBytesReplacedAreSaidOnlyForANameTheToolPicked)
{
    Sector sector = pattern();
    write(path("same.sec"), as_text(sector));
    // Its first 512 bytes match the sector, and the 511 of shorter.sec match as far as they go, so
    // a comparison that ignored the length would miss both.
    write(path("longer.sec"), as_text(sector) + "x");
    write(path("shorter.sec"), as_text(sector).substr(0, 511));
    write(path("other.sec"), std::string(512, 'o'));
    write(path("named.sec"), "the user's own name");
    SaveRule picked{.picked_name = true};
    testing::internal::CaptureStderr();
    for (const char *name : {"same.sec", "new.sec", "longer.sec", "shorter.sec", "other.sec"})
        EXPECT_EQ(save(path(name), sector, picked), 0) << name;
    // Saved without picked_name, so it adds no warning though its bytes differ.
    EXPECT_EQ(save(path("named.sec"), sector), 0);
    std::string said;
    for (const char *name : {"longer.sec", "shorter.sec", "other.sec"})
        said += "*Warning: " + path(name) +
                " already held other bytes; they are replaced (name a file to keep both).\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), said);
}

TEST_F(SectorFileTest, UnwritableNamesFailBeforeAnyRead)
{
    // errno must still be that of the failed step when open_output returns, so it is checked right
    // after each call and before another one can change it.
    OutputFile file;
    EXPECT_EQ(open_output(path("missing-dir/x.sec"), file, LARGEST_SECTOR_FILE),
              FileStatus::failed);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(open_output(dir.string(), file, LARGEST_SECTOR_FILE), FileStatus::failed);
    EXPECT_EQ(errno, EISDIR);
    // A link to itself never resolves, which gives ELOOP.
    fs::create_symlink("loop.sec", path("loop.sec"));
    EXPECT_EQ(open_output(path("loop.sec"), file, LARGEST_SECTOR_FILE), FileStatus::failed);
    EXPECT_EQ(errno, ELOOP);
}

TEST_F(SectorFileTest, FileInUnwritableDirectoryIsRewrittenInPlace)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write in every directory";
    write(path("old.sec"), std::string(2000, 'x'));
    // The file stays writable but the directory takes no new name, so no temporary file can be
    // made beside it and the bytes go into the old file itself.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    OutputFile file;
    ASSERT_EQ(open_output(path("old.sec"), file, LARGEST_SECTOR_FILE), FileStatus::ok);
    EXPECT_EQ(file.way, OutputWay::in_place);
    close_output(file);
    Sector sector = pattern();
    ASSERT_EQ(save(path("old.sec"), sector), 0);
    EXPECT_EQ(contents(path("old.sec")), as_text(sector));
    // Its other names would get the sector too.
    fs::permissions(dir, fs::perms::owner_all);
    // Adding a name needs a writable directory, hence the permission given before and taken again
    // after.
    fs::create_hard_link(path("old.sec"), path("other.sec"));
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(open_output(path("old.sec"), file, LARGEST_SECTOR_FILE), FileStatus::other_names);
}

TEST_F(SectorFileTest, DescriptorNamesAreWrittenWhereTheDescriptorStands)
{
    Sector sector = pattern();
    write(path("log.bin"), "log");
    // Saving to a descriptor writes through it and does not replace the file: with O_APPEND the
    // two saves land behind "log" one after the other.
    int appending = open(path("log.bin").c_str(), O_WRONLY | O_APPEND);
    int reading = open(path("log.bin").c_str(), O_RDONLY);
    ASSERT_GE(appending, 0);
    ASSERT_GE(reading, 0);
    for (const char *at : {"/dev/fd/", "/proc/self/fd/"})
        EXPECT_EQ(save(at + std::to_string(appending), sector), 0) << at;
    EXPECT_EQ(contents(path("log.bin")), "log" + as_text(sector) + as_text(sector));
    EXPECT_EQ(names(), std::vector<std::string>{"log.bin"});
    // A descriptor that takes no write fails before anything is read.
    OutputFile file;
    EXPECT_EQ(open_output("/dev/fd/" + std::to_string(reading), file, LARGEST_SECTOR_FILE),
              FileStatus::failed);
    EXPECT_EQ(errno, EBADF);
    close(appending);
    close(reading);
}

TEST_F(SectorFileTest, DevicesThatAreNoFilesAreWrittenDirectly)
{
    // /dev/full can be opened but fails writes with ENOSPC, and not all systems have it.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    OutputFile file;
    ASSERT_EQ(open_output("/dev/null", file, LARGEST_SECTOR_FILE), FileStatus::ok);
    EXPECT_EQ(file.way, OutputWay::direct);
    EXPECT_EQ(write_output(file, pattern()), FileStatus::ok);
    EXPECT_EQ(close_output(file), FileStatus::ok);
    testing::internal::CaptureStderr();
    EXPECT_EQ(save("/dev/full", pattern()), EXIT_FILE_FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "/dev/full: No space left on device\n");
}

TEST_F(SectorFileTest, UnwritableNameIsReportedBeforeTheRead)
{
    int reads = 0;
    // Counts calls without filling the buffer, as no call is expected.
    auto counting = [&reads](SectorSpan) { return ++reads, 0; };
    testing::internal::CaptureStderr();
    EXPECT_EQ(pull_sector(path("none/x.sec"), counting, "Cannot read\n", ""), EXIT_FILE_FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              path("none/x.sec") + ": No such file or directory\n");
    EXPECT_EQ(reads, 0);
}

TEST_F(SectorFileTest, OnlyRegularFilesAreOpenedForReading)
{
    write(path("kelmo.os"), "83 Linux\n");
    ASSERT_EQ(mkfifo(path("fifo.os").c_str(), 0600), 0);
    fs::create_symlink("kelmo.os", path("link.os"));
    std::FILE *file = nullptr;
    FileId id;
    for (const char *name : {"kelmo.os", "link.os"}) {
        EXPECT_EQ(open_input_file(path(name).c_str(), file, id), FileStatus::ok) << name;
        if (file != nullptr)
            std::fclose(file);
    }
    // A FIFO without a writer would block an ordinary open.
    for (const std::string &name : {path("fifo.os"), dir.string(), std::string("/dev/zero")})
        EXPECT_EQ(open_input_file(name.c_str(), file, id), FileStatus::not_regular) << name;
    // A missing name is failed with errno set, while a name that exists but is no regular file is
    // not_regular.
    EXPECT_EQ(open_input_file(path("missing.os").c_str(), file, id), FileStatus::failed);
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
