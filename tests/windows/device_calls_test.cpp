// The Windows partition hold and the Windows view against a fake system:
// the calls of the raw-device seam (device/win32/device_calls.h) answered
// from a table of volumes and a drive layout, the disk an image file that
// stands behind \\.\PhysicalDrive0. Wine has no volumes: these run the code
// that only Windows would run otherwise.
#include "cli/disk_report.h"
#include "device/raw_device.h"
#include "device/sector_io.h"
#include "device/win32/device_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Runs the partition hold, the in-use probes and the check of the system's partition view against
// fake Windows calls, then compares the order of the calls and the printed lines. The fixture
// writes an image file, points `fake` at its own `FakeSystem` and installs `FAKE_CALLS`; the calls
// of the code under test then land in the functions here. An open of the disk becomes a real
// handle on the image, so reads and writes are real, while a volume's handle is only the address
// of its table entry. Control requests are answered by which of the two kinds the handle is. The
// installed calls reach their state through `fake`, so it must be set before the first of them
// runs.
constexpr DriveNo DRIVE = 0x80;
// 8 MiB, 16384 sectors of 512 bytes. Both the image file's size and the size the disk requests
// report come from this, so the two agree.
constexpr std::uint64_t DISK_BYTES = std::uint64_t{8} << 20;
constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
// The partition the writes go to: its first sector, 2048 (1 MiB).
constexpr std::uint64_t FIRST = 2048;

// Both in bytes, as Windows gives them, while the entries passed to `table` count sectors: 2048
// sectors there are 1 MiB here.
struct Extent {
    std::uint64_t start;
    std::uint64_t length;
};

struct FakeVolume {
    std::wstring name;           // as FindFirstVolumeW gives it: a backslash at its end
    std::vector<Extent> extents; // on disk 0
    // Zero in an error field lets the call succeed. An open without rights never meets this error,
    // so a volume that cannot be held can still be enumerated.
    DWORD open_error = 0;        // of an open for reading and writing
    DWORD lock_error = 0;
    DWORD dismount_error = 0;
};

// The system the calls reach: the volumes, the drive layout, and each call
// that the seam made of them, in order.
struct FakeSystem {
    std::wstring image;
    std::vector<FakeVolume> volumes;
    std::vector<Extent> layout; // the partitions Windows shows, numbered from 1
    std::vector<std::string> calls;
    // The open handles on the image; a control request on one of them is answered as the disk's.
    std::set<HANDLE> disks;
    // The cursor of the volume enumeration. It is kept here and not per find handle, so only one
    // enumeration can run at a time.
    std::size_t next_volume = 0;
    std::vector<std::uint8_t> old_sector; // the written sector before the write
};

// The Windows signatures leave no room for a context argument, so the calls find the running
// test's state through this pointer.
FakeSystem *fake = nullptr;

// "1" for \\?\Volume{1}\.
std::string tag_of(const FakeVolume &volume)
{
    // The characters are narrowed one by one, which suits the plain digits that the fixture puts
    // between the braces.
    std::size_t open = volume.name.find(L'{');
    std::wstring id = volume.name.substr(open + 1, volume.name.find(L'}') - open - 1);
    return std::string(id.begin(), id.end());
}

// Compares addresses only and never reads through the handle, so any handle may be passed; null
// means it is no volume's. The addresses are those of vector elements, so no volume may be added
// while the code under test holds one open.
FakeVolume *volume_of(HANDLE handle)
{
    for (FakeVolume &v : fake->volumes)
        if (handle == reinterpret_cast<HANDLE>(&v))
            return &v;
    return nullptr;
}

// Whether the image still holds the written sector as it was.
const char *write_state()
{
    // Opened by the real call, so that this look leaves no trace in `calls`. It shares reading and
    // writing because the code under test may have the image open for its write at that moment.
    HANDLE file = CreateFileW(fake->image.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    std::vector<std::uint8_t> now(SAVED_SECTOR_SIZE);
    LARGE_INTEGER at{};
    // Byte 2048 * 512 = 1048576, the 1 MiB where partition 1 starts.
    at.QuadPart = static_cast<LONGLONG>(FIRST * SAVED_SECTOR_SIZE);
    DWORD moved = 0;
    SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    ReadFile(file, now.data(), static_cast<DWORD>(now.size()), &moved, nullptr);
    CloseHandle(file);
    // One differing byte is enough for "after the write", so the image a test writes must differ
    // from the boot sector laid out before it.
    return now == fake->old_sector ? "before the write" : "after the write";
}

HANDLE WINAPI fake_create_file(LPCWSTR name, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                               HANDLE model)
{
    std::wstring path = name;
    if (path == L"\\\\.\\PhysicalDrive0") {
        // The caller's own access and share modes go to the real call, so a write changes the
        // image when it is made and `write_state` can place the other calls before or after it.
        HANDLE disk =
            CreateFileW(fake->image.c_str(), access, share, security, disposition, flags, model);
        fake->disks.insert(disk);
        return disk;
    }
    for (FakeVolume &v : fake->volumes) {
        // A volume is opened by its name without the closing backslash, while the enumeration
        // gives it with one; the backslash is put back for the comparison.
        if (path + L"\\" != v.name)
            continue;
        bool rights = access != 0;
        // Recorded before the error is looked at, so a refused open is in the list too, with no
        // "close" to follow it.
        fake->calls.push_back("open " + tag_of(v) + (rights ? " read-write" : ""));
        if (rights && v.open_error != 0) {
            SetLastError(v.open_error);
            return INVALID_HANDLE_VALUE;
        }
        return reinterpret_cast<HANDLE>(&v);
    }
    // Nothing else is reached: no real device.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

// For replies of a fixed size. A buffer that is too small is refused and left untouched; a larger
// one is fine, and `moved` tells how much of it was filled.
template <typename T>
BOOL answer(void *out, DWORD size, DWORD *moved, const T &value)
{
    if (size < sizeof value) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(out, &value, sizeof value);
    *moved = sizeof value;
    return TRUE;
}

// Sets the error and returns FALSE in one expression, so that a call can fail as Windows does,
// with its reason in GetLastError.
BOOL refuse(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

BOOL disk_request(DWORD code, void *out, DWORD size, DWORD *moved)
{
    switch (code) {
    case IOCTL_DISK_GET_LENGTH_INFO: {
        GET_LENGTH_INFORMATION length{};
        length.Length.QuadPart = static_cast<LONGLONG>(DISK_BYTES);
        return answer(out, size, moved, length);
    }
    case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: {
        DISK_GEOMETRY_EX geometry{};
        geometry.Geometry.BytesPerSector = SAVED_SECTOR_SIZE;
        geometry.DiskSize.QuadPart = static_cast<LONGLONG>(DISK_BYTES);
        return answer(out, size, moved, geometry);
    }
    // The device number stays 0 from the initialiser, the same disk number that the volumes'
    // zeroed extents carry; that is how an extent can be matched to this disk.
    case IOCTL_STORAGE_GET_DEVICE_NUMBER: {
        STORAGE_DEVICE_NUMBER number{};
        number.DeviceType = FILE_DEVICE_DISK;
        return answer(out, size, moved, number);
    }
    // Only recorded: the layout given afterwards is still the one the test set, whatever table was
    // written.
    case IOCTL_DISK_UPDATE_PROPERTIES:
        fake->calls.push_back("update properties");
        return TRUE;
    case IOCTL_DISK_GET_DRIVE_LAYOUT_EX: {
        fake->calls.push_back("layout");
        // The structure already has one entry in it, so this asks for one more than is filled: two
        // partitions need room for three.
        auto need = static_cast<DWORD>(sizeof(DRIVE_LAYOUT_INFORMATION_EX) +
                                       fake->layout.size() * sizeof(PARTITION_INFORMATION_EX));
        if (size < need)
            return refuse(ERROR_INSUFFICIENT_BUFFER);
        // Clears every field that the loop does not set.
        std::memset(out, 0, need);
        auto *layout = static_cast<DRIVE_LAYOUT_INFORMATION_EX *>(out);
        layout->PartitionStyle = PARTITION_STYLE_MBR;
        layout->PartitionCount = static_cast<DWORD>(fake->layout.size());
        for (std::size_t i = 0; i < fake->layout.size(); ++i) {
            PARTITION_INFORMATION_EX &p = layout->PartitionEntry[i];
            p.PartitionStyle = PARTITION_STYLE_MBR;
            p.StartingOffset.QuadPart = static_cast<LONGLONG>(fake->layout[i].start);
            p.PartitionLength.QuadPart = static_cast<LONGLONG>(fake->layout[i].length);
            // Numbers follow the place in `layout`, and an entry of length 0 keeps its number:
            // with three entries and the second empty, the last is still partition 3.
            p.PartitionNumber = static_cast<DWORD>(i + 1);
        }
        *moved = need;
        return TRUE;
    }
    // A request that is not modelled fails and leaves nothing in `calls`.
    default:
        return refuse(ERROR_INVALID_FUNCTION);
    }
}

BOOL volume_request(FakeVolume &v, DWORD code, void *out, DWORD size, DWORD *moved)
{
    std::string tag = tag_of(v);
    switch (code) {
    case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: {
        fake->calls.push_back("extents " + tag);
        // Room for 16 extents, one in the structure and 15 after it, whatever number the volume
        // has. A test must not give a volume more than that.
        DWORD need = sizeof(VOLUME_DISK_EXTENTS) + 15 * sizeof(DISK_EXTENT);
        if (size < need)
            return refuse(ERROR_MORE_DATA);
        // Zeroes the disk numbers too, which puts each extent on disk 0.
        std::memset(out, 0, need);
        auto *extents = static_cast<VOLUME_DISK_EXTENTS *>(out);
        extents->NumberOfDiskExtents = static_cast<DWORD>(v.extents.size());
        for (std::size_t i = 0; i < v.extents.size(); ++i) {
            extents->Extents[i].StartingOffset.QuadPart = static_cast<LONGLONG>(v.extents[i].start);
            extents->Extents[i].ExtentLength.QuadPart = static_cast<LONGLONG>(v.extents[i].length);
        }
        *moved = need;
        return TRUE;
    }
    case FSCTL_LOCK_VOLUME:
        // The state of the image goes into the record, so the expected list also proves on which
        // side of the write the lock was taken. A lock that is refused is recorded as well.
        fake->calls.push_back("lock " + tag + " " + write_state());
        return v.lock_error == 0 ? TRUE : refuse(v.lock_error);
    case FSCTL_DISMOUNT_VOLUME:
        fake->calls.push_back("dismount " + tag + " " + write_state());
        return v.dismount_error == 0 ? TRUE : refuse(v.dismount_error);
    case FSCTL_UNLOCK_VOLUME:
        fake->calls.push_back("unlock " + tag + " " + write_state());
        return TRUE;
    default:
        return refuse(ERROR_INVALID_FUNCTION);
    }
}

BOOL WINAPI fake_device_io_control(HANDLE handle, DWORD code, LPVOID /*in*/, DWORD /*in_size*/,
                                   LPVOID out, DWORD out_size, LPDWORD moved, LPOVERLAPPED)
{
    // Disk handles are looked up first, then volumes; a handle that is neither is refused as
    // invalid.
    if (fake->disks.contains(handle))
        return disk_request(code, out, out_size, moved);
    if (FakeVolume *v = volume_of(handle))
        return volume_request(*v, code, out, out_size, moved);
    return refuse(ERROR_INVALID_HANDLE);
}

BOOL next_volume_name(LPWSTR name, DWORD size)
{
    // The end of the list is an error code, as in Windows, and not an empty name. With no volumes
    // at all the first call already ends here, and the find call returns INVALID_HANDLE_VALUE.
    if (fake->next_volume >= fake->volumes.size())
        return refuse(ERROR_NO_MORE_FILES);
    const std::wstring &volume = fake->volumes[fake->next_volume++].name;
    // `size` counts characters and the terminator needs one of them: a name of 14 characters needs
    // a buffer of 15.
    if (volume.size() >= size)
        return refuse(ERROR_FILENAME_EXCED_RANGE);
    std::copy(volume.begin(), volume.end(), name);
    name[volume.size()] = L'\0';
    return TRUE;
}

HANDLE WINAPI fake_find_first_volume(LPWSTR name, DWORD size)
{
    fake->calls.push_back("find volumes");
    fake->next_volume = 0;
    // Any value but INVALID_HANDLE_VALUE would do as the handle, since the next and close calls
    // ignore it.
    return next_volume_name(name, size) ? reinterpret_cast<HANDLE>(fake) : INVALID_HANDLE_VALUE;
}

BOOL WINAPI fake_find_next_volume(HANDLE, LPWSTR name, DWORD size)
{
    return next_volume_name(name, size);
}

BOOL WINAPI fake_find_volume_close(HANDLE)
{
    return TRUE;
}

BOOL WINAPI fake_close_handle(HANDLE handle)
{
    // A volume's handle is no handle of the system, so it is recorded and must not reach the real
    // CloseHandle.
    if (FakeVolume *v = volume_of(handle)) {
        fake->calls.push_back("close " + tag_of(*v));
        return TRUE;
    }
    // Forgotten before it is closed, because Windows may give the same value to a later handle,
    // which would then be taken for the disk.
    fake->disks.erase(handle);
    return CloseHandle(handle);
}

// Filled by position. The last two functions have the same signature, so the compiler would not
// notice them swapped.
constexpr DeviceCalls FAKE_CALLS = {fake_create_file,       fake_device_io_control,
                                    fake_find_first_volume, fake_find_next_volume,
                                    fake_find_volume_close, fake_close_handle};

// An MBR of (first, sectors, type) entries, with 55 AA.
Sector table(std::initializer_list<std::array<std::uint32_t, 3>> entries)
{
    Sector s{};
    std::size_t at = PARTITION_TABLE_OFFSET;
    for (const auto &[first, sectors, type] : entries) {
        s[at + 4] = static_cast<std::uint8_t>(type);
        for (std::size_t i = 0; i < 4; ++i) {
            s[at + 8 + i] = static_cast<std::uint8_t>(first >> (8 * i));
            s[at + 12 + i] = static_cast<std::uint8_t>(sectors >> (8 * i));
        }
        at += PT_ENTRY_SIZE;
    }
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// The disk: partition 1 at 1 MiB (1 MiB), partition 2 at 2 MiB (2 MiB).
const Sector OLD_TABLE = table({{2048, 2048, 0x07}, {4096, 4096, 0x83}});

// The signature goes in after the fill, so sectors of different fill bytes still all end in 55 AA.
Sector filled(std::uint8_t byte)
{
    Sector s;
    s.fill(byte);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

class WindowsDevices : public testing::Test
{
  protected:
    FakeSystem system;

    void SetUp() override
    {
        wchar_t dir[MAX_PATH];
        GetTempPathW(MAX_PATH, dir);
        system.image = std::wstring(dir) + L"kelmo-device-calls-test.img";
        // The image and `old_sector` must exist before the fake calls are installed, and `fake`
        // must be set by then too.
        lay_out_disk();
        fake = &system;
        use_device_calls(&FAKE_CALLS);
    }

    // The image as each case starts: the old table, a boot sector at FIRST.
    void lay_out_disk()
    {
        std::vector<std::uint8_t> disk(DISK_BYTES);
        std::ranges::copy(OLD_TABLE, disk.begin());
        Sector boot = filled(0xB0);
        std::ranges::copy(boot, disk.begin() + static_cast<std::ptrdiff_t>(FIRST * 512));
        // Kept from the same bytes that go into the image, as the reference `write_state` compares
        // with.
        system.old_sector.assign(boot.begin(), boot.end());
        // CREATE_ALWAYS empties an image left by an earlier case. Sharing nothing makes the open
        // fail while a disk handle from that case is still open, and the assertion then shows it.
        HANDLE file =
            CreateFileW(system.image.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD moved = 0;
        WriteFile(file, disk.data(), static_cast<DWORD>(disk.size()), &moved, nullptr);
        CloseHandle(file);
    }

    void TearDown() override
    {
        // The reverse order of SetUp: the fake calls are taken out of use before the pointer they
        // read becomes null.
        use_device_calls(nullptr);
        fake = nullptr;
        DeleteFileW(system.image.c_str());
    }

    // Volume {N} with one extent on disk 0.
    FakeVolume &volume(int n, std::uint64_t start, std::uint64_t length)
    {
        std::wstring name = L"\\\\?\\Volume{" + std::to_wstring(n) + L"}\\";
        return system.volumes.emplace_back(FakeVolume{name, {{start, length}}});
    }

    // A case of a table: the disk as it starts, volume {1} on partition 1 alone.
    FakeVolume &partition_1_alone()
    {
        lay_out_disk();
        system.calls.clear();
        system.volumes.clear();
        return volume(1, MIB, MIB);
    }

    // The boot sector of partition 1 written, as kelmo -p 1 -w writes it.
    SectorWrite write_partition_1()
    {
        // 0xC1 differs from the 0xB0 of the laid out boot sector, which is what lets `write_state`
        // see the write.
        return write_sector({.sector = FIRST, .image = filled(0xC1), .partition = 1}, DRIVE);
    }
};

std::string captured(const std::function<void()> &report)
{
    testing::internal::CaptureStderr();
    report();
    // Pushes out what stdio may still buffer, so that the captured text is complete.
    std::fflush(stderr);
    return testing::internal::GetCapturedStderr();
}

const std::string IN_USE =
    "Partition 1 of drive 80 is in use (mounted or held); its boot sector is not written while "
    "it is.\n";

using Calls = std::vector<std::string>;

// The volume enumeration: each volume opened without rights for its extents.
Calls enumerated(std::initializer_list<const char *> tags)
{
    Calls calls{"find volumes"};
    for (const char *tag : tags)
        for (const char *call : {"open ", "extents ", "close "})
            calls.push_back(std::string(call) + tag);
    return calls;
}

Calls operator+(Calls a, const Calls &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(WindowsDevices, TheVolumeThatHoldsTheSectorIsLockedAndDismountedThroughTheWrite)
{
    volume(1, MIB, MIB);     // partition 1: holds sector 2048
    // Sector 2048 is byte 1 MiB. Volume 1 covers 1 MiB up to 2 MiB and holds it; this one starts
    // at 2 MiB, so it is enumerated but never opened for writing.
    volume(2, 2 * MIB, MIB); // partition 2: does not
    SectorWrite write = write_partition_1();
    EXPECT_TRUE(disk_ok(write.result));
    // The whole list is compared, so an extra call fails the test as much as a missing one. The
    // unlock has to come after the write, or the volume could be mounted again in between.
    EXPECT_EQ(system.calls,
              (enumerated({"1", "2"}) + Calls{"open 1 read-write", "lock 1 before the write",
                                              "dismount 1 before the write",
                                              "unlock 1 after the write", "close 1"}));
}

TEST_F(WindowsDevices, NoVolumeOnTheSectorNothingToHold)
{
    volume(2, 2 * MIB, MIB);
    EXPECT_TRUE(disk_ok(write_partition_1().result));
    EXPECT_EQ(system.calls, enumerated({"2"}));
}

// Access denied gives the in-use line alone; any other error puts the system's own reason before
// it. No unlock is expected after a failure, even when the lock had been taken before the dismount
// failed: closing the handle releases it.
TEST_F(WindowsDevices, AHoldThatFailsWritesNothing)
{
    struct Case {
        const char *title;
        DWORD lock_error;
        DWORD dismount_error;
        Calls held;
        std::string lines;
    };
    const Case cases[] = {
        // the file systems refuse the lock of a volume with open files as access denied
        {"a busy volume",
         ERROR_ACCESS_DENIED,
         0,
         {"open 1 read-write", "lock 1 before the write", "close 1"},
         IN_USE},
        {"a lock refused for another reason",
         ERROR_NOT_READY,
         0,
         {"open 1 read-write", "lock 1 before the write", "close 1"},
         "Drive 80: holding the partition failed: " + system_error_text(ERROR_NOT_READY) + "\n" +
             IN_USE},
        {"a failed dismount",
         0,
         ERROR_INVALID_FUNCTION,
         {"open 1 read-write", "lock 1 before the write", "dismount 1 before the write", "close 1"},
         "Drive 80: holding the partition failed: " + system_error_text(ERROR_INVALID_FUNCTION) +
             "\n" + IN_USE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        FakeVolume &v = partition_1_alone();
        v.lock_error = c.lock_error;
        v.dismount_error = c.dismount_error;
        SectorWrite write = write_partition_1();
        EXPECT_EQ(write.result.error, DiskError::partition_in_use);
        EXPECT_EQ(system.calls, enumerated({"1"}) + c.held);
        EXPECT_EQ(captured([&] { report_partition_in_use(DRIVE, 1, write.result); }), c.lines);
    }
}

// The probe takes the lock and gives it straight back, with no dismount, so a free volume stays
// mounted while the user is asked. A volume that cannot be opened counts as in use, but its line
// names the volume and the reason instead of claiming that it is busy.
TEST_F(WindowsDevices, TheProbeBeforeTheQuestionHoldsNothing)
{
    struct Case {
        const char *title;
        DWORD open_error;
        DWORD lock_error;
        Calls probed;
        std::string lines;
    };
    const Case cases[] = {
        {"a free volume",
         0,
         0,
         {"open 1 read-write", "lock 1 before the write", "unlock 1 before the write", "close 1"},
         ""},
        {"a busy volume",
         0,
         ERROR_ACCESS_DENIED,
         {"open 1 read-write", "lock 1 before the write", "close 1"},
         IN_USE},
        {"a volume that cannot be opened",
         ERROR_ACCESS_DENIED,
         0,
         {"open 1 read-write"},
         "Partition 1 of drive 80 is not written: cannot tell whether \\\\?\\Volume{1} is in use "
         "(" +
             system_error_text(ERROR_ACCESS_DENIED) + ").\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        FakeVolume &v = partition_1_alone();
        v.open_error = c.open_error;
        v.lock_error = c.lock_error;
        std::string device;
        DiskResult result = sector_in_use(DRIVE, FIRST, device);
        EXPECT_EQ(system.calls, enumerated({"1"}) + c.probed);
        // The report is made only for a partition in use, so a free volume is expected to print
        // nothing.
        EXPECT_EQ(captured([&] {
                      if (result.error == DiskError::partition_in_use)
                          report_partition_in_use(DRIVE, 1, result, device.c_str());
                  }),
                  c.lines);
    }
}

TEST_F(WindowsDevices, ABusyVolumeMakesTheDiskInUse)
{
    // Volume 2 does not hold sector 2048; the question here is about the whole drive, so one busy
    // volume anywhere on it is enough. The answer comes in `in_use`, while the result only says
    // whether the question could be answered.
    volume(2, 2 * MIB, MIB).lock_error = ERROR_ACCESS_DENIED;
    bool in_use = false;
    EXPECT_TRUE(disk_ok(drive_in_use(DRIVE, in_use)));
    EXPECT_TRUE(in_use);
    EXPECT_EQ(system.calls, (enumerated({"2"}) +
                             Calls{"open 2 read-write", "lock 2 before the write", "close 2"}));
}

TEST_F(WindowsDevices, TheDriveLayoutIsHeldAgainstTheNewTable)
{
    // The new table: partition 2 grows to 4 MiB.
    const Sector table_now = table({{2048, 2048, 0x07}, {4096, 8192, 0x83}});
    struct Case {
        const char *title;
        std::vector<Extent> layout;
        std::string lines;
    };
    // In the new table partition 2 starts at sector 4096, 2 MiB, and its 8192 sectors are 4 MiB,
    // so it ends at 6 MiB. The leftover at 7 MiB lies outside both partitions.
    const Case cases[] = {
        {"a layout that agrees", {{MIB, MIB}, {2 * MIB, 4 * MIB}}, ""},
        // Windows' partition 2 is gone (no length), its 3 is no partition of the table
        {"a layout that does not",
         {{MIB, MIB}, {2 * MIB, 0}, {7 * MIB, MIB / 2}},
         "*Warning: Drive 80: partition 2 is missing in the system's view.\n"
         "*Warning: Drive 80: partition 3 is left over in the system's view.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        lay_out_disk();
        system.calls.clear();
        system.layout = c.layout;
        SectorWrite write = write_sector({.image = table_now}, DRIVE);
        EXPECT_TRUE(disk_ok(write.result));
        // the view before the write, the announce, the view after it
        EXPECT_EQ(system.calls, (Calls{"layout", "update properties", "layout", "layout"}));
        EXPECT_EQ(captured([&] { report_table_view(DRIVE, write); }), c.lines);
    }
}

// Linux keeps the first 1 KiB of an extended entry as a partition of its own;
// Windows shows no extended entry, so a layout without it agrees.
TEST_F(WindowsDevices, TheLayoutHasNoExtendedEntry)
{
    const Sector table_now = table({{2048, 2048, 0x07}, {4096, 8192, 0x05}});
    // Only partition 1 is in the view although the table has two entries; type 0x05, the extended
    // one, must not be reported as missing.
    system.layout = {{MIB, MIB}};
    SectorWrite write = write_sector({.image = table_now}, DRIVE);
    EXPECT_TRUE(disk_ok(write.result));
    EXPECT_EQ(captured([&] { report_table_view(DRIVE, write); }), "");
}

} // namespace
