#include "write_sequence.h"

#include "cli/frame.h"
#include "device/device_map.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// The question and the checked write, replaced: the answer given, and for
// each write asked for the result in `results` (after them: success, the
// image read back as written, but for the bytes it keeps).
struct FakeDisk {
    bool answer = true;
    int questions = 0;
    std::vector<DiskResult> results;
    std::vector<std::uint64_t> sectors;            // written, in order
    std::vector<std::vector<std::uint8_t>> images; // what each write was given, its run too
    std::vector<std::size_t> runs;                 // the bytes of each write's run (0: one sector)
    std::vector<bool> announced;                   // whether each write announces a new table

    WriteSeam seam()
    {
        return {[this] {
                    ++questions;
                    return answer;
                },
                [this](const SectorWriteRequest &request, DriveNo) {
                    sectors.push_back(request.sector);
                    images.emplace_back(request.image.begin(), request.image.end());
                    if (request.run.size() > SAVED_SECTOR_SIZE)
                        images.back().insert(images.back().end(),
                                             request.run.begin() + SAVED_SECTOR_SIZE,
                                             request.run.end());
                    runs.push_back(request.run.size());
                    announced.push_back(request.announce);
                    SectorWrite write;
                    if (sectors.size() <= results.size())
                        write.result = results[sectors.size() - 1];
                    // The drive's sectors hold zeros: what the write keeps reads back so.
                    if (disk_ok(write.result)) {
                        write.written = request.run.empty() ? request.count : request.run.size();
                        write.now = images.back();
                        std::fill(write.now.begin() + static_cast<long>(request.keep_from),
                                  write.now.begin() + static_cast<long>(request.keep_to), 0);
                    }
                    return write;
                }};
    }
};

// What a run printed and ended with.
struct Said {
    int status;
    std::string out;
    std::string err;
};

class WriteSequence : public ::testing::Test
{
  protected:
    // The drives of a run are resolved once a process: each test names its own.
    void use_drive(std::uint32_t drive, std::uint32_t sector_size = SAVED_SECTOR_SIZE)
    {
        dir = scratch_path("write-sequence");
        fs::create_directories(dir);
        std::ofstream(dir / "disk.img", std::ios::binary) << std::string(64 * 512, '\0');
        std::ofstream(dir / "d.map")
            << std::hex << drive << "/" << std::dec << sector_size << " disk.img\n";
        std::optional<MapError> error = load_device_map((dir / "d.map").string().c_str());
        ASSERT_FALSE(error) << error->what;
        request.drive = drive;
        request.file_name = "new.sec";
        request.action = Action::write;
    }
    void TearDown() override { fs::remove_all(dir); }

    // A plan as -p 1 -w makes it: one sector to the partition's first,
    // with the sector shown before; and as -p 1 -i then adds it, the file
    // system's copy of it from its read-back.
    WritePlan plan(bool with_copy)
    {
        WritePlan plan{.declined = "Boot sector not written",
                       .result_line = [](const ActionReport &) { return std::string("written\n"); },
                       .file_bytes = SAVED_SECTOR_SIZE};
        plan.ranges.push_back({.first = 2048,
                               .bytes = std::vector<std::uint8_t>(SAVED_SECTOR_SIZE, 0xAB),
                               .before = std::vector<std::uint8_t>(SAVED_SECTOR_SIZE, 0),
                               .partition = 1,
                               .changed = "The boot sector changed.\n",
                               .failure = "Cannot write boot sector\n"});
        if (with_copy)
            plan.ranges.push_back({.first = 2054,
                                   .partition = 1,
                                   .copy_of = 0,
                                   .failure = "Cannot write its copy\n"});
        return plan;
    }

    Said run(WritePlan plan)
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = run_write(request, plan, disk.seam());
        std::string out = testing::internal::GetCapturedStdout();
        return {status, out, testing::internal::GetCapturedStderr()};
    }

    fs::path dir;
    Request request;
    FakeDisk disk;
};

TEST_F(WriteSequence, DryRunAndNoWriteNothing)
{
    use_drive(0xE0);
    request.dry_run = true;
    Said dry = run(plan(true));
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(dry.out, "Boot sector not written\n");
    EXPECT_EQ(dry.err, "* Nothing was written (dry run).\n");
    EXPECT_EQ(disk.questions, 0);

    request.dry_run = false;
    disk.answer = false;
    Said no = run(plan(true));
    EXPECT_EQ(no.status, 0);
    EXPECT_EQ(no.out, "Boot sector not written\n");
    EXPECT_EQ(no.err, "");
    EXPECT_EQ(disk.questions, 1);
    EXPECT_TRUE(disk.sectors.empty());
}

TEST_F(WriteSequence, YesWritesEachRangeInOrderTheCopyFromTheReadBack)
{
    use_drive(0xE1);
    request.yes = true;
    WritePlan install = plan(true);
    install.ranges[0].keep_from = 11;
    install.ranges[0].keep_to = 90;
    Said yes = run(install);
    EXPECT_EQ(yes.status, 0);
    EXPECT_EQ(yes.out, "written\n");
    EXPECT_EQ(yes.err, "* Answered yes (--yes).\n");
    EXPECT_EQ(disk.questions, 0);
    EXPECT_EQ(disk.sectors, (std::vector<std::uint64_t>{2048, 2054}));
    ASSERT_EQ(disk.images.size(), 2u);
    // The copy is what the first sector holds once written, its kept bytes too.
    std::vector<std::uint8_t> first(SAVED_SECTOR_SIZE, 0xAB);
    std::fill(first.begin() + 11, first.begin() + 90, 0);
    EXPECT_EQ(disk.images[1], first);
}

TEST_F(WriteSequence, FailedWriteSaysItsRangesWordsAndWritesNoMore)
{
    struct Case {
        const char *name;
        DiskResult first;
        DiskResult second;
        std::size_t writes;
        std::string err;
    };
    const Case cases[] = {
        {"failed",
         {.error = DiskError::write_failed, .system_error = EIO, .sector = 2048},
         {},
         1,
         "Drive E2: writing sector 2048 failed: Input/output error\nCannot write boot sector\n"},
        {"changed", {.error = DiskError::changed}, {}, 1, "*Warning: The boot sector changed.\n"},
        {"in use",
         {.error = DiskError::partition_in_use, .system_error = EBUSY},
         {},
         1,
         "Partition 1 of drive E2 is in use (mounted or held); its boot sector is not written "
         "while it is.\n"},
        // A range without words for a change says it as any other failure.
        {"copy changed", {}, {.error = DiskError::changed}, 2, "Cannot write its copy\n"},
    };
    use_drive(0xE2);
    for (const Case &c : cases) {
        disk = FakeDisk{};
        disk.results = {c.first, c.second};
        Said failed = run(plan(true));
        EXPECT_EQ(failed.status, EXIT_DISK_FAILED) << c.name;
        EXPECT_EQ(failed.out, "") << c.name;
        EXPECT_EQ(failed.err, c.err) << c.name;
        EXPECT_EQ(disk.sectors.size(), c.writes) << c.name;
    }
}

// A GPT half as its rebuild plans it: the array's whole sectors, then the
// header's, then the table announced; the report's bytes are every range's.
TEST_F(WriteSequence, WholeSectorsInOrderTheTableAnnouncedAfterTheLast)
{
    constexpr std::size_t SIZE = 4096;
    use_drive(0xE3, SIZE);
    request.yes = true;
    request.json = true;
    std::vector<std::uint8_t> array(2 * SIZE);
    for (std::size_t i = 0; i < array.size(); ++i)
        array[i] = static_cast<std::uint8_t>(i * 7 + i / SIZE);
    const std::vector<std::uint8_t> header(SIZE, 0x5A);
    const std::vector<std::uint8_t> zeros(SIZE, 0);
    const auto gpt_half = [&] {
        WritePlan half{.declined = "GPT not written",
                       .result_line = [](const ActionReport &) { return std::string(); },
                       .file_bytes = 3 * SIZE,
                       .reported_range = 1,
                       .report = {.action = "gpt-from-backup"},
                       .announces_table = true};
        half.ranges.push_back({.first = 2,
                               .bytes = array,
                               .sector_bytes = SIZE,
                               .before = std::vector<std::uint8_t>(2 * SIZE, 0),
                               .changed = "The array changed.\n",
                               .failure = "Cannot write the array\n"});
        half.ranges.push_back({.first = 1,
                               .bytes = header,
                               .sector_bytes = SIZE,
                               .before = zeros,
                               .failure = "Cannot write the header\n"});
        return half;
    };
    Said yes = run(gpt_half());
    EXPECT_EQ(yes.status, 0);
    EXPECT_NE(yes.out.find("\"bytes\": 12288,"), std::string::npos) << yes.out;
    EXPECT_EQ(disk.sectors, (std::vector<std::uint64_t>{2, 3, 1}));
    // The table is the plan's to announce, once, after the last write.
    EXPECT_EQ(disk.announced, (std::vector<bool>{false, false, false}));
    ASSERT_EQ(disk.images.size(), 3u);
    EXPECT_TRUE(std::equal(disk.images[0].begin(), disk.images[0].end(), array.begin()));
    EXPECT_TRUE(std::equal(disk.images[1].begin(), disk.images[1].end(), array.begin() + SIZE));
    EXPECT_EQ(disk.images[2], header);

    // A change found once a sector is written is no "nothing written": the
    // range's failure line says it, and nothing after it is written.
    for (const std::vector<DiskResult> &results :
         {std::vector<DiskResult>{{}, {.error = DiskError::changed}},
          std::vector<DiskResult>{{}, {}, {.error = DiskError::changed}}}) {
        disk = FakeDisk{};
        disk.results = results;
        Said changed = run(gpt_half());
        EXPECT_EQ(changed.status, EXIT_DISK_FAILED);
        EXPECT_EQ(changed.err, results.size() == 2
                                   ? "* Answered yes (--yes).\nCannot write the array\n"
                                   : "* Answered yes (--yes).\nCannot write the header\n");
        EXPECT_EQ(disk.sectors.size(), results.size());
    }
}

// A set's records: each range of whole sectors one checked write, said
// once written; a failure stops the run, the records before it said.
TEST_F(WriteSequence, WholeRangesAreOneWriteEachSaidAsTheyGo)
{
    use_drive(0xE3);
    request.yes = true;
    WritePlan plan{.result_line = [](const ActionReport &) { return std::string("written\n"); }};
    for (auto [first, sectors, name] : {std::tuple{1u, 2u, "A"}, {10u, 1u, "B"}, {20u, 3u, "C"}})
        plan.ranges.push_back(
            {.first = first,
             .bytes = std::vector<std::uint8_t>(sectors * SAVED_SECTOR_SIZE, 0x5A),
             .failure = std::string("Cannot write ") + name + "\n",
             .whole = true,
             .done = std::string("* Written: ") + name + ".\n"});
    Said all = run(plan);
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out, "written\n");
    EXPECT_EQ(all.err, "* Answered yes (--yes).\n* Written: A.\n* Written: B.\n* Written: C.\n");
    EXPECT_EQ(disk.sectors, (std::vector<std::uint64_t>{1, 10, 20}));
    EXPECT_EQ(disk.runs, (std::vector<std::size_t>{1024, 512, 1536}));

    disk = FakeDisk{};
    disk.results = {{}, {.error = DiskError::write_failed, .system_error = EIO, .sector = 10}};
    Said failed = run(plan);
    EXPECT_EQ(failed.status, EXIT_DISK_FAILED);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "* Answered yes (--yes).\n* Written: A.\nDrive E3: writing sector 10 "
                          "failed: Input/output error\nCannot write B\n");
    EXPECT_EQ(disk.sectors, (std::vector<std::uint64_t>{1, 10}));
}

} // namespace
