// Synthetic sectors that hold only the documented facts the recogniser
// tests; the real formats and the boot code Debian ships are held against it
// in tests/formats/check_boot_records.py.
#include "mbr/boot_record.h"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <vector>

using namespace std::string_view_literals;

namespace
{

using Bytes = std::vector<std::uint8_t>;

// Checks how the boot-record reader names the format and the boot code in a run of bytes, and the
// checks that build on its result. Small builders write known bytes at fixed offsets into zeroed
// vectors, read_boot_record turns them into a record, and the tests compare that record, its
// wording or what a further check makes of it. Two tables of cases feed the parameterized tests,
// while other tests change a few bytes of a good sector and read it again. Later writes replace
// earlier ones, so builders can be layered. The vector must already be long enough, because the
// write helpers neither grow it nor check bounds.
void put(Bytes &b, std::size_t at, std::string_view text)
{
    std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// Writes the lowest byte first, as the on-disk fields need, whatever the byte order of the host.
// The value 2048 (0x0800) in 4 bytes becomes 00 08 00 00. Bits above size bytes are dropped, and
// size must not exceed 8, or the shift would pass the width of value.
void put_le(Bytes &b, std::size_t at, std::uint64_t value, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

Bytes sector()
{
    return Bytes(SAVED_SECTOR_SIZE);
}

// The signature bytes 55 AA end a 512-byte boot sector. Builders for data that carries no such
// signature, such as diskboot and ext_bytes, do not start from here.
Bytes signed_sector()
{
    Bytes b = sector();
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

// A BPB that holds together, as the DOS 4 and FAT32 layouts keep it.
Bytes fat_sector(Contents kind)
{
    Bytes b = signed_sector();
    // The literal is 11 bytes long, 3 of jump and 8 of OEM name, so it ends just before the
    // bytes-per-sector field at 11.
    put(b, 0, "\xEB\x3C\x90MSWIN4.1"sv);
    put_le(b, 11, 512, 2);
    b[16] = 2;    // FATs
    b[21] = 0xF8; // media
    put_le(b, 28, 2048, 4);
    // Offset of the extended part, which sits at 36 on FAT12 and FAT16 but at 64 on FAT32, after
    // the extra FAT32 fields. Signature, serial and label follow at +2, +3 and +7, so the label is
    // at 43 or at 71. Tests that patch these bytes use the absolute offsets.
    std::size_t ebpb = 36;
    if (kind == Contents::fat12) {
        b[13] = 1;
        // One reserved sector, two FATs of 9 and 14 sectors for 224 root entries of 32 bytes leave
        // 2880 - 33 = 2847 clusters of one sector. That is below 4085, the count at which FAT16
        // begins.
        put_le(b, 14, 1, 2);
        put_le(b, 17, 224, 2);
        put_le(b, 19, 2880, 2);
        put_le(b, 22, 9, 2);
    } else if (kind == Contents::fat16) {
        b[13] = 4;
        // 204800 - 4 - 2 * 200 - 32 root sectors leaves 204364 sectors, or 51091 clusters of 4,
        // inside the FAT16 range. The total does not fit the 16-bit field at 19, so that stays
        // zero and the 32-bit field at 32 holds it.
        put_le(b, 14, 4, 2);
        put_le(b, 17, 512, 2);
        put_le(b, 32, 204800, 4);
        put_le(b, 22, 200, 2);
    } else {
        // A short jump lands at 2 plus its displacement: 0x58 gives byte 90, just after the longer
        // FAT32 BPB, where 0x3C gives byte 62 for the other two.
        b[1] = 0x58;
        b[13] = 8;
        // 1048576 - 32 - 2 * 1024 leaves 1046496 sectors, or 130812 clusters of 8, above the 65525
        // at which FAT32 begins. The root entry count and the 16-bit FAT size stay zero, as FAT32
        // wants, and the FAT size goes to offset 36 instead.
        put_le(b, 14, 32, 2);
        put_le(b, 32, 1048576, 4);
        put_le(b, 36, 1024, 4);
        // Sector number of the backup boot sector, which the backup_place test expects back.
        put_le(b, 50, 6, 2);
        ebpb = 64;
    }
    // 0x29 says that a serial and a label follow; 0x28 would announce the serial alone.
    b[ebpb + 2] = 0x29;
    put_le(b, ebpb + 3, 0x1A2B3C4D, 4);
    put(b, ebpb + 7, "NO NAME    "sv);
    return b;
}

// The total of 409599 sectors is also the place where the backup boot sector is expected, directly
// after the sectors counted. The serial fills 8 bytes from 72 to 79, unlike the 4-byte serials of
// FAT and exFAT.
Bytes ntfs_sector()
{
    Bytes b = signed_sector();
    put(b, 0, "\xEB\x52\x90NTFS    "sv);
    put_le(b, 11, 512, 2);
    b[13] = 8;
    put_le(b, 28, 63, 4);
    put_le(b, 40, 409599, 8);
    put_le(b, 72, 0x0123456789ABCDEF, 8);
    return b;
}

Bytes exfat_sector()
{
    Bytes b = signed_sector();
    // The literal is split because a hex escape takes as many hex digits as follow: the E of EXFAT
    // would be read as part of \x90.
    put(b, 0,
        "\xEB\x76\x90"
        "EXFAT   "sv);
    put_le(b, 64, 2048, 8);
    put_le(b, 72, 65536, 8);
    put_le(b, 100, 0xCAFE1234, 4);
    // Sector and cluster sizes are stored as powers of two: 9 means 1 << 9 = 512 bytes per sector,
    // and 3 means 8 sectors per cluster.
    b[108] = 9;
    b[109] = 3;
    return b;
}

// The superblock starts at byte 1024, with its magic number at 0x38 and the three feature words
// from 0x5C on. The cases tell the versions apart by these words: compat bit 0x4 is the journal of
// ext3, while incompat bit 0x40 (extents) or ro_compat bit 0x400 (metadata checksums) makes it
// ext4.
Bytes ext_bytes(std::uint32_t compat, std::uint32_t incompat, std::uint32_t ro_compat)
{
    Bytes b(2048);
    put_le(b, 1024 + 0x38, 0xEF53, 2);
    put_le(b, 1024 + 0x5C, compat, 4);
    put_le(b, 1024 + 0x60, incompat, 4);
    put_le(b, 1024 + 0x64, ro_compat, 4);
    return b;
}

// No boot signature is added, so the text is the only thing to recognise. It must fit: the swap
// signature of 10 bytes at 4086 ends exactly at 4096.
Bytes at_offset(std::size_t size, std::size_t at, std::string_view text)
{
    Bytes b(size);
    put(b, at, text);
    return b;
}

// Takes the sector by value and returns the changed copy, so calls can be nested to fill several
// entries and a shared base sector stays as it was. Entry 0 is at 446 and entry 3 at 494, ending
// at the signature. The CHS bytes are left alone.
Bytes table_entry(Bytes b, std::size_t index, std::uint8_t flag, std::uint8_t type,
                  std::uint32_t start, std::uint32_t size)
{
    const std::size_t at = 446 + 16 * index;
    b[at] = flag;
    b[at + 4] = type;
    put_le(b, at + 8, start, 4);
    put_le(b, at + 12, size, 4);
    return b;
}

// The three messages of the Windows MBRs at the offsets the code keeps (less
// 0x100) in bytes 0x1B5..0x1B7.
Bytes windows_mbr(std::size_t invalid, std::size_t error, std::size_t missing)
{
    Bytes b = signed_sector();
    // The sv suffix matters wherever a literal holds a zero byte: it takes the length from the
    // literal, where a conversion from a plain pointer would stop at the first NUL.
    put(b, 0, "\x33\xC0\x8E\xD0\xBC\x00\x7C"sv);
    put(b, invalid, "Invalid partition table\0"sv);
    put(b, error, "Error loading operating system\0"sv);
    put(b, missing, "Missing operating system\0"sv);
    // One byte can hold only the low part of the offset, so the messages must lie in 0x100 to
    // 0x1FF. For 0x12C the byte stored is 0x2C.
    b[0x1B5] = static_cast<std::uint8_t>(invalid - 0x100);
    b[0x1B6] = static_cast<std::uint8_t>(error - 0x100);
    b[0x1B7] = static_cast<std::uint8_t>(missing - 0x100);
    return b;
}

Bytes vista_mbr()
{
    // The three offsets pack the messages end to end: 0x163 + 24 = 0x17B, 0x17B + 31 = 0x19A, and
    // the last ends at 0x1B3, short of the offset bytes at 0x1B5.
    Bytes b = windows_mbr(0x163, 0x17B, 0x19A);
    put(b, 0x0D0,
        "\x66\x81\xFB"
        "TCPA"sv); // cmp ebx, 'TCPA'
    return b;
}

// Holds the same three messages as windows_mbr, but in one run from 0x8B and with bytes 0x1B5 to
// 0x1B7 left zero, so no offset points at them.
Bytes dos_mbr()
{
    Bytes b = signed_sector();
    put(b, 0, "\xFA\x33\xC0\x8E\xD0\xBC\x00\x7C"sv);
    put(b, 0x8B,
        "Invalid partition table\0Error loading operating system\0"
        "Missing operating system\0"sv);
    return b;
}

// Shared by both GRUB generations, so these texts alone cannot tell GRUB 2 from GRUB Legacy. The
// embedded NULs are part of the view.
constexpr std::string_view GRUB_TEXTS = "GRUB \0Geom\0Hard Disk\0Read\0 Error\0"sv;

// The jump of 0x63 lands at 0x65, where the code begins. The fields before it start at 0x5A, which
// is byte 90, right behind a FAT32 BPB, so one sector can hold both. A drive of 0xFF is left out
// of the text, while 0x81 is shown as drive 81.
Bytes grub2_mbr(std::uint64_t next, std::uint8_t drive)
{
    Bytes b = signed_sector();
    put(b, 0, "\xEB\x63\x90"sv);
    put(b, 0x5A, "\x00\x80"sv);
    put_le(b, 0x5C, next, 8);
    b[0x64] = drive;
    put(b, 0x65, "\xFA\x90\x90"sv);
    put(b, 0x180, GRUB_TEXTS);
    return b;
}

Bytes grub_legacy_mbr()
{
    Bytes b = signed_sector();
    put(b, 0, "\xEB\x48\x90"sv);
    put(b, 0x3E, "\x03\x02"sv);
    put(b, 0x17E, GRUB_TEXTS);
    return b;
}

// Starts from an unsigned sector, since this is the first sector of a later stage and not one the
// firmware starts.
Bytes diskboot()
{
    Bytes b = sector();
    put(b, 0, "\x52\x56\xBE"sv);
    put(b, 0x11B, "loading\0.\0\r\n\0Geom\0Read\0 Error\0"sv);
    return b;
}

// The position is a parameter because it takes part in the recognition: the cases expect 0x1B2 and
// 0x1AE to be accepted and 0x1A0 to be refused. From 0x1AE the 9 bytes end at 0x1B6, which leaves
// the disk serial at 0x1B8 free.
Bytes boot0(std::size_t drive_at)
{
    Bytes b = signed_sector();
    put(b, 0, "\xFC\x31\xC0\x8E\xC0\x8E\xD8\x8E\xD0\xBC\x00\x7C"sv);
    put(b, drive_at, "Drive \x00\x00\x80"sv);
    return b;
}

Bytes lilo()
{
    Bytes b = signed_sector();
    put(b, 0, "\xFA\xEB\x21\x01\xB5\x01LILO"sv);
    return b;
}

// A boot sector of kind with text in its code.
Bytes vbr(Bytes b, std::size_t at, std::string_view text)
{
    put(b, at, text);
    return b;
}

// --- contents

struct ContentsCase {
    // Added to the failure message, as the generated test names carry only an index.
    const char *what;
    // A builder and not the bytes themselves, so a sector is made only when its case runs.
    std::function<Bytes()> bytes;
    // Tells the reader that the bytes come from sector 0 of a disk. The same FAT32 sector is
    // expected as FAT32 without it and as the MBR with it.
    bool disk_start;
    Contents contents;
    const char *text;
};

using ContentsTest = testing::TestWithParam<ContentsCase>;

TEST_P(ContentsTest, Recognised)
{
    const ContentsCase &c = GetParam();
    const BootRecord r = read_boot_record(c.bytes(), c.disk_start);
    EXPECT_EQ(r.contents, c.contents) << c.what;
    EXPECT_EQ(contents_text(r), c.text) << c.what;
}

// A case that ends in "too few bytes read to tell" supplies less than BOOT_RECORD_READ_SIZE; the
// same kind of junk at full length is plain "unknown". Keep the buffer sizes in mind when adding a
// case, since they decide the wording.
const ContentsCase CONTENTS_CASES[] = {
    {"FAT12", [] { return fat_sector(Contents::fat12); }, false, Contents::fat12,
     "FAT12, volume serial 1A2B-3C4D, label NO NAME, 2880 sectors, hidden sectors 2048"},
    {"FAT16", [] { return fat_sector(Contents::fat16); }, false, Contents::fat16,
     "FAT16, volume serial 1A2B-3C4D, label NO NAME, 204800 sectors, hidden sectors 2048"},
    {"FAT32", [] { return fat_sector(Contents::fat32); }, false, Contents::fat32,
     "FAT32, volume serial 1A2B-3C4D, label NO NAME, 1048576 sectors, hidden sectors 2048"},
    {"FAT32 with a serial and no label (extended signature 28)",
     [] {
         // Byte 66 is the extended signature, 64 + 2. The label bytes are still in the sector, but
         // 0x28 does not vouch for them, so the text must leave them out.
         Bytes b = fat_sector(Contents::fat32);
         b[66] = 0x28;
         return b;
     },
     false, Contents::fat32,
     "FAT32, volume serial 1A2B-3C4D, 1048576 sectors, hidden sectors 2048"},
    {"FAT16 without an extended BPB",
     [] {
         // Byte 38 is the extended signature, 36 + 2. Without it neither serial nor label may be
         // reported, though both are still there.
         Bytes b = fat_sector(Contents::fat16);
         b[38] = 0;
         return b;
     },
     false, Contents::fat16, "FAT16, 204800 sectors, hidden sectors 2048"},
    {"NTFS", ntfs_sector, false, Contents::ntfs,
     "NTFS, volume serial 0123456789ABCDEF, 409599 sectors, hidden sectors 63"},
    {"exFAT", exfat_sector, false, Contents::exfat,
     "exFAT, volume serial CAFE-1234, 65536 sectors, partition offset 2048"},
    {"BitLocker", [] { return at_offset(512, 3, "-FVE-FS-"sv); }, false, Contents::bitlocker,
     "BitLocker"},
    {"ext2", [] { return ext_bytes(0x38, 0x2, 0x3); }, false, Contents::ext2, "ext2"},
    {"ext3: a journal", [] { return ext_bytes(0x3C, 0x2, 0x3); }, false, Contents::ext3, "ext3"},
    {"ext4: extents", [] { return ext_bytes(0x3C, 0x42, 0x3); }, false, Contents::ext4, "ext4"},
    {"ext4: metadata checksums alone", [] { return ext_bytes(0x3C, 0x2, 0x403); }, false,
     Contents::ext4, "ext4"},
    {"XFS", [] { return at_offset(512, 0, "XFSB"sv); }, false, Contents::xfs, "XFS"},
    {"Btrfs", [] { return at_offset(BOOT_RECORD_READ_SIZE, 65536 + 64, "_BHRfS_M"sv); }, false,
     Contents::btrfs, "Btrfs"},
    {"LUKS1", [] { return at_offset(512, 0, "LUKS\xBA\xBE\x00\x01"sv); }, false, Contents::luks1,
     "LUKS1"},
    {"LUKS2", [] { return at_offset(4096, 0, "LUKS\xBA\xBE\x00\x02"sv); }, false, Contents::luks2,
     "LUKS2"},
    {"LUKS of another version", [] { return at_offset(512, 0, "LUKS\xBA\xBE\x00\x03"sv); }, false,
     Contents::unknown, "unknown (too few bytes read to tell)"},
    {"Linux swap", [] { return at_offset(4096, 4086, "SWAPSPACE2"sv); }, false,
     Contents::linux_swap, "Linux swap"},
    {"Linux swap, old style", [] { return at_offset(4096, 4086, "SWAP-SPACE"sv); }, false,
     Contents::linux_swap, "Linux swap"},
    {"a GPT header", [] { return at_offset(512, 0, "EFI PART"sv); }, false, Contents::gpt_header,
     "the GUID partition table"},
    {"an EBR: a partition and a link",
     [] {
         // Entry 0 is the logical partition and entry 1, of extended type 0x05, is the link to the
         // next EBR.
         return table_entry(table_entry(signed_sector(), 0, 0, 0x83, 2048, 4096), 1, 0, 0x05, 8192,
                            4096);
     },
     false, Contents::ebr, "an extended boot record"},
    {"the last EBR: no link", [] { return table_entry(signed_sector(), 0, 0, 0x07, 63, 4096); },
     false, Contents::ebr, "an extended boot record"},
    {"not an EBR: a link of a non-extended type",
     [] {
         // Differs from the accepted pair above only in the type of entry 1, 0x83 instead of 0x05.
         return table_entry(table_entry(signed_sector(), 0, 0, 0x83, 2048, 4096), 1, 0, 0x83, 8192,
                            4096);
     },
     false, Contents::unknown, "unknown (too few bytes read to tell)"},
    {"not an EBR: a used third entry",
     [] {
         // The second table entry stays empty and the third is filled, which an EBR does not do.
         return table_entry(table_entry(signed_sector(), 0, 0, 0x83, 2048, 4096), 2, 0, 0x83, 8192,
                            4096);
     },
     false, Contents::unknown, "unknown (too few bytes read to tell)"},
    {"not an EBR: DOS MBR code before the table",
     [] { return table_entry(dos_mbr(), 0, 0x80, 0x06, 63, 4096); }, false, Contents::unknown,
     "unknown (too few bytes read to tell)"},
    {"sector 0 is the MBR, whatever it holds", [] { return fat_sector(Contents::fat32); }, true,
     Contents::mbr, "the MBR"},
    {"zeros, all that was read", [] { return Bytes(BOOT_RECORD_READ_SIZE); }, false,
     Contents::zeros, "zeros"},
    {"a zero first sector before other bytes", [] { return at_offset(8192, 5000, "data"sv); },
     false, Contents::unknown, "unknown (too few bytes read to tell)"},
    {"unknown, with all 68 KiB read", [] { return at_offset(BOOT_RECORD_READ_SIZE, 0, "data"sv); },
     false, Contents::unknown, "unknown"},
    {"fewer bytes than a sector", [] { return at_offset(511, 3, "NTFS    "sv); }, false,
     Contents::unknown, "unknown (too few bytes read to tell)"},
    {"an ext superblock cut short",
     [] {
         // The cut at byte 1120 keeps the magic number and the compat word but loses the incompat
         // and ro_compat words, without which ext3 and ext4 cannot be told apart.
         Bytes b = ext_bytes(0x3C, 0x42, 0x3);
         b.resize(1024 + 0x60);
         return b;
     },
     false, Contents::unknown, "unknown (too few bytes read to tell)"},
};

INSTANTIATE_TEST_SUITE_P(Formats, ContentsTest, testing::ValuesIn(CONTENTS_CASES));

// A BPB that does not hold together is no FAT.
TEST(BootRecord, BrokenBpbIsNoFat)
{
    // Each change breaks one rule of an otherwise good FAT32 sector. 8192 is a power of two, but
    // above the 4096 that FAT allows. A total of 1024 sectors cannot hold 32 reserved ones and two
    // FATs of 1024.
    const std::function<void(Bytes &)> breaks[] = {
        [](Bytes &b) { b[0] = 0x00; },           // no jump
        [](Bytes &b) { b[2] = 0x00; },           // a short jump without its NOP
        [](Bytes &b) { put_le(b, 11, 768, 2); }, // bytes per sector not a power of two
        [](Bytes &b) { put_le(b, 11, 8192, 2); },
        [](Bytes &b) { b[13] = 3; }, // sectors per cluster
        [](Bytes &b) { b[13] = 0; },
        [](Bytes &b) { put_le(b, 14, 0, 2); },    // reserved sectors
        [](Bytes &b) { b[16] = 0; },              // FATs
        [](Bytes &b) { b[21] = 0x12; },           // media
        [](Bytes &b) { put_le(b, 32, 1024, 4); }, // the FATs take the whole volume
        [](Bytes &b) { put_le(b, 36, 0, 4); },    // no FAT size at all
    };
    for (const auto &make_bad : breaks) {
        // Built anew for each change, so no earlier damage can be what makes the sector fail.
        Bytes b = fat_sector(Contents::fat32);
        make_bad(b);
        EXPECT_EQ(read_boot_record(b).contents, Contents::unknown);
    }
    Bytes jump = fat_sector(Contents::fat16);
    // The displacement of a near jump fills bytes 1 and 2, so the NOP that a short jump needs in
    // byte 2 is not asked for here.
    put(jump, 0, "\xE9\x00\x01"sv); // a near jump counts too
    EXPECT_EQ(read_boot_record(jump).contents, Contents::fat16);
}

// Label and OEM text are the fields' raw bytes, never more.
TEST(BootRecord, TextFieldsStayInsideTheirFields)
{
    Bytes b = fat_sector(Contents::fat16);
    // Exactly 8 bytes with an escape character inside. The record keeps the escape raw and loses
    // only the trailing spaces.
    put(b, 3, "A\x1B[2JB  "sv);
    // The label takes 11 bytes, up to the second exclamation mark. FAT16 follows at once, so a
    // read past the field would show up in the label.
    put(b, 43, "LBL\x07\x01XYZ\x7F!!FAT16   "sv);
    const BootRecord r = read_boot_record(b);
    EXPECT_EQ(r.bpb.oem, "A\x1B[2JB");
    EXPECT_EQ(r.bpb.label, "LBL\x07\x01XYZ\x7F!!");
    // A NUL ends the label even though more text stands in the field.
    put(b, 43, "NAME\0JUNK  "sv);
    EXPECT_EQ(read_boot_record(b).bpb.label, "NAME");
    put(b, 43, "           "sv);
    EXPECT_EQ(read_boot_record(b).bpb.label, "");
}

// --- boot code

struct CodeCase {
    const char *what;
    std::function<Bytes()> bytes;
    bool disk_start;
    const char *text;
    // Whether the code goes on to boot the active partition. In the table below only the Windows
    // and DOS MBR rows set it.
    bool starts_active;
    // Further sectors the code runs on into, as text such as "12" or "1 to 15", or null where the
    // first sector is all of it.
    const char *continues_in;
};

using BootCodeTest = testing::TestWithParam<CodeCase>;

TEST_P(BootCodeTest, Recognised)
{
    const CodeCase &c = GetParam();
    const Bytes bytes = c.bytes();
    const BootRecord r = read_boot_record(bytes, c.disk_start);
    EXPECT_EQ(boot_code_text(r.code), c.text) << c.what;
    EXPECT_EQ(r.code.starts_active, c.starts_active) << c.what;
    // Null is turned into an empty string on both sides, so a null and an empty text would count
    // as equal here.
    EXPECT_STREQ(r.code.continues_in != nullptr ? r.code.continues_in : "",
                 c.continues_in != nullptr ? c.continues_in : "")
        << c.what;
}

const CodeCase CODE_CASES[] = {
    {"Windows NT to XP", [] { return windows_mbr(0x12C, 0x144, 0x163); }, true,
     "the Windows MBR (NT to XP)", true, nullptr},
    {"Windows Vista and later", vista_mbr, true, "the Windows MBR (Vista or later)", true, nullptr},
    {"Windows messages not where the table says: DOS",
     [] {
         Bytes b = windows_mbr(0x12C, 0x144, 0x163);
         // The right byte would be 0x44, for the message at 0x144. One off, it no longer points at
         // the message, so the Windows test fails and the texts alone make it DOS.
         b[0x1B6] = 0x45;
         return b;
     },
     true, "the DOS MBR", true, nullptr},
    {"DOS", dos_mbr, true, "the DOS MBR", true, nullptr},
    {"GRUB 2", [] { return grub2_mbr(2048, 0xFF); }, true,
     "GRUB 2 (boot.img), next stage at sector 2048", false, nullptr},
    {"GRUB 2 of a fixed drive", [] { return grub2_mbr(1, 0x81); }, true,
     "GRUB 2 (boot.img), next stage at sector 1 of drive 81", false, nullptr},
    {"GRUB 2 in a FAT32 boot sector",
     [] {
         Bytes b = grub2_mbr(123456789012, 0xFF);
         const Bytes bpb = fat_sector(Contents::fat32);
         // Copies bytes 3 to 89 only. The GRUB jump before them and the GRUB fields from 90 on
         // survive, as after an install that keeps the file system's BPB. The sector number
         // 123456789012 needs more than 32 bits, so the upper half of the field is tested too.
         std::copy(bpb.begin() + 3, bpb.begin() + 90, b.begin() + 3);
         return b;
     },
     false, "GRUB 2 (boot.img), next stage at sector 123456789012", false, nullptr},
    {"GRUB Legacy", grub_legacy_mbr, true, "GRUB Legacy (stage 1)", false, nullptr},
    {"GRUB 2's diskboot.img", diskboot, false,
     "GRUB 2 (diskboot.img, the first sector of core.img)", false, nullptr},
    {"FreeBSD boot0", [] { return boot0(0x1B2); }, true, "FreeBSD boot0", false, nullptr},
    {"FreeBSD boot0 with a volume serial", [] { return boot0(0x1AE); }, true, "FreeBSD boot0",
     false, nullptr},
    {"FreeBSD boot0's string out of place", [] { return boot0(0x1A0); }, true, "unknown boot code",
     false, nullptr},
    {"LILO", lilo, true, "LILO", false, nullptr},
    {"LILO in an ext boot block",
     [] {
         Bytes b = ext_bytes(0x3C, 0x42, 0x3);
         // Written over bytes 0 to 9, far from the superblock at 1024, so the contents are still
         // ext4 while the boot code is LILO.
         put(b, 0, "\xFA\xEB\x21\x01\xB5\x01LILO"sv);
         return b;
     },
     false, "LILO", false, nullptr},
    {"MS-DOS", [] { return vbr(fat_sector(Contents::fat16), 0x1E6, "IO      SYSMSDOS   SYS"sv); },
     false, "MS-DOS (IO.SYS)", false, nullptr},
    {"PC DOS", [] { return vbr(fat_sector(Contents::fat12), 0x1E6, "IBMBIO  COMIBMDOS  COM"sv); },
     false, "PC DOS (IBMBIO.COM)", false, nullptr},
    {"Windows 9x",
     [] { return vbr(fat_sector(Contents::fat32), 0x1D8, "IO      SYSMSDOS   SYSWINBOOT SYS"sv); },
     false, "Windows 9x (WINBOOT.SYS)", false, nullptr},
    {"NTLDR on FAT16", [] { return vbr(fat_sector(Contents::fat16), 0x1E7, "NTLDR      "sv); },
     false, "NTLDR (FAT)", false, nullptr},
    {"NTLDR on FAT32", [] { return vbr(fat_sector(Contents::fat32), 0x170, "NTLDR      "sv); },
     false, "NTLDR (FAT32)", false, "12"},
    {"BOOTMGR on FAT16", [] { return vbr(fat_sector(Contents::fat16), 0x1E7, "BOOTMGR    "sv); },
     false, "BOOTMGR (FAT)", false, nullptr},
    {"BOOTMGR on FAT32", [] { return vbr(fat_sector(Contents::fat32), 0x1A0, "BOOTMGR    "sv); },
     false, "BOOTMGR (FAT32)", false, "12"},
    {"NTLDR on NTFS",
     [] { return vbr(ntfs_sector(), 0x183, "A disk read error occurred\0NTLDR is missing\0"sv); },
     false, "NTLDR (NTFS)", false, "1 to 15"},
    {"BOOTMGR on NTFS",
     [] { return vbr(ntfs_sector(), 0x180, "A disk read error occurred\0BOOTMGR is missing\0"sv); },
     false, "BOOTMGR (NTFS)", false, "1 to 15"},
    {"BOOTMGR on exFAT",
     [] { return vbr(exfat_sector(), 0x1A0, "\r\nRemove disks or other media.\xFF"sv); }, false,
     "BOOTMGR (exFAT)", false, nullptr},
    {"FreeDOS",
     [] {
         Bytes b = vbr(fat_sector(Contents::fat32), 0x1B0, "Loading FreeDOS \0"sv);
         put(b, 0x1F1, "KERNEL  SYS"sv);
         return b;
     },
     false, "FreeDOS", false, nullptr},
    // A text in the BPB is no code: the label field is not looked in.
    {"a text in the BPB, not the code",
     [] {
         Bytes b = fat_sector(Contents::fat16);
         put(b, 43, "NTLDR      "sv);
         // Some non-zero bytes are needed in the code area, or the answer would be "none (zeros)"
         // and would not show that the label was passed over.
         put(b, 0x100, "\xCD\x18"sv);
         return b;
     },
     false, "unknown boot code", false, nullptr},
    {"a boot sector's texts in an MBR", [] { return vbr(signed_sector(), 0x100, "NTLDR      "sv); },
     true, "unknown boot code", false, nullptr},
    {"an MBR's code in a boot sector",
     [] {
         Bytes b = fat_sector(Contents::fat32);
         // The counterpart of the row above: there a boot sector's text stands in an MBR, here the
         // MBR texts stand behind a BPB. Neither may be matched in the wrong place.
         put(b, 0x100,
             "Invalid partition table\0Error loading operating system\0"
             "Missing operating system\0"sv);
         return b;
     },
     false, "unknown boot code", false, nullptr},
    {"no code", signed_sector, true, "none (zeros)", false, nullptr},
    {"no code after a BPB", [] { return fat_sector(Contents::fat32); }, false, "none (zeros)",
     false, nullptr},
    {"a format with no boot code", [] { return at_offset(512, 0, "XFSB"sv); }, false,
     "none (not a boot sector)", false, nullptr},
    {"a format of zeros", [] { return Bytes(BOOT_RECORD_READ_SIZE); }, false, "none (zeros)", false,
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Code, BootCodeTest, testing::ValuesIn(CODE_CASES));

TEST(BootCode, AltmbrBootsThePartitionOfByte439)
{
    Bytes b = signed_sector();
    put(b, 0x50, "Missing operating system.\r\n\0"sv);
    put(b, 0x150, "Operating system load error.\r\n\0"sv);
    // Byte 439 is 0x1B7, where windows_mbr keeps the offset of its third message, so its meaning
    // depends on the code around it. Here 6 is the partition to boot, and 0 further down means
    // that no number is given.
    b[439] = 6;
    const BootCode code = read_boot_record(b, true).code;
    EXPECT_EQ(code.id, BootCodeId::syslinux_alt);
    EXPECT_EQ(boot_code_text(code), "syslinux (altmbr.bin), booting partition 6");
    b[439] = 0;
    EXPECT_EQ(boot_code_text(read_boot_record(b, true).code), "syslinux (altmbr.bin)");
}

// What 512 bytes alone show, for the lines of saves and writes.
TEST(BootRecord, SectorHoldsTheFormatOrItsCode)
{
    EXPECT_EQ(sector_holds_text(read_boot_record(sector())), "zeros");
    EXPECT_EQ(sector_holds_text(read_boot_record(table_entry(signed_sector(), 0, 0, 0x83, 63, 9))),
              "an extended boot record");
    // A format such as XFS is named itself, while the FAT32 sector at the end is described by its
    // boot code.
    EXPECT_EQ(sector_holds_text(read_boot_record(at_offset(512, 0, "XFSB"sv))), "XFS");
    EXPECT_EQ(sector_holds_text(read_boot_record(at_offset(512, 0, "LUKS\xBA\xBE\x00\x02"sv))),
              "LUKS2");
    EXPECT_EQ(sector_holds_text(read_boot_record(at_offset(512, 100, "\xCD\x18"sv))),
              "no known boot code");
    // Read without saying that the sector starts a disk, and the MBR code is still named, as no
    // BPB or other format is there to claim the sector.
    EXPECT_EQ(sector_holds_text(read_boot_record(vista_mbr())), "the Windows MBR (Vista or later)");
    EXPECT_EQ(sector_holds_text(read_boot_record(fat_sector(Contents::fat32))),
              "no boot code (zeros)");
}

// --- the checks of a failed boot

TEST(BootChecks, HiddenSectorsAgainstThePartitionStart)
{
    const BootRecord fat = read_boot_record(fat_sector(Contents::fat32)); // hidden 2048
    EXPECT_EQ(check_hidden_sectors(fat, 2048), HiddenCheck::matches);
    EXPECT_EQ(check_hidden_sectors(fat, 2049), HiddenCheck::differs);
    // A logical partition at 10240 whose EBR is at 8192: DOS writes 2048.
    EXPECT_EQ(check_hidden_sectors(fat, 10240, 8192), HiddenCheck::matches_ebr);
    // 10240 - 8191 is 2049, one more than the stored 2048, so the distance from the EBR must match
    // exactly.
    EXPECT_EQ(check_hidden_sectors(fat, 10240, 8191), HiddenCheck::differs);
    // The start lies below the EBR, so start minus EBR would wrap around; the expected answer is a
    // plain mismatch.
    EXPECT_EQ(check_hidden_sectors(fat, 1024, 8192), HiddenCheck::differs);
    EXPECT_EQ(check_hidden_sectors(read_boot_record(ntfs_sector()), 63), HiddenCheck::matches);
    // The exFAT builder does store a partition offset, but this check covers only the
    // hidden-sectors field of FAT and NTFS.
    EXPECT_EQ(check_hidden_sectors(read_boot_record(exfat_sector()), 0),
              HiddenCheck::not_applicable);
    EXPECT_EQ(check_hidden_sectors(read_boot_record(ext_bytes(0, 0, 0)), 0),
              HiddenCheck::not_applicable);
}

TEST(BootChecks, BackupLeavesOutWhatWindowsChangesInThePrimary)
{
    struct Case {
        const char *what;
        std::function<Bytes()> make;
        // Offset of the byte whose lowest bit is flipped in the backup.
        std::size_t changed;
        BackupCheck want;
    };
    // The dirty flag is the second byte of the extended part: 36 + 1 = 0x25 on FAT16 and 64 + 1 =
    // 0x41 on FAT32. Each offset is tried on the other format too, where a change must count. For
    // exFAT the neighbours 105 and 113 prove that the ignored ranges are no wider than 106 to 107
    // and 112.
    const Case cases[] = {
        {"FAT16 dirty flag", [] { return fat_sector(Contents::fat16); }, 0x25, BackupCheck::same},
        {"FAT16 code", [] { return fat_sector(Contents::fat16); }, 0x41, BackupCheck::differs},
        {"FAT32 dirty flag", [] { return fat_sector(Contents::fat32); }, 0x41, BackupCheck::same},
        {"FAT32 byte 0x25", [] { return fat_sector(Contents::fat32); }, 0x25, BackupCheck::differs},
        {"NTFS byte 0x25", ntfs_sector, 0x25, BackupCheck::differs},
        {"NTFS signature", ntfs_sector, 511, BackupCheck::differs},
        {"exFAT volume flags", exfat_sector, 106, BackupCheck::same},
        {"exFAT volume flags, high byte", exfat_sector, 107, BackupCheck::same},
        {"exFAT percent in use", exfat_sector, 112, BackupCheck::same},
        {"exFAT byte 105", exfat_sector, 105, BackupCheck::differs},
        {"exFAT byte 113", exfat_sector, 113, BackupCheck::differs},
    };
    for (const Case &c : cases) {
        const Bytes primary = c.make();
        Bytes backup = primary;
        const BootRecord r = read_boot_record(primary);
        // The untouched copy is compared first, so a later difference can come only from the
        // flipped bit.
        EXPECT_EQ(check_backup(r, primary, backup), BackupCheck::same) << c.what;
        backup[c.changed] ^= 0x01;
        EXPECT_EQ(check_backup(r, primary, backup), c.want) << c.what;
        if (r.contents == Contents::exfat) {
            EXPECT_EQ(exfat_differs_beyond_volatile(primary, backup),
                      c.want == BackupCheck::differs)
                << c.what;
        }
        // A backup one byte short of a sector gives no verdict, even though the bytes present
        // could already differ.
        EXPECT_EQ(check_backup(r, primary, std::span(backup).first(511)), BackupCheck::cannot_tell)
            << c.what;
    }
    EXPECT_EQ(check_backup(read_boot_record(ext_bytes(0, 0, 0)), sector(), sector()),
              BackupCheck::not_applicable);
}

TEST(BootChecks, BackupPlaceInBytesAndTheFileSystemsSectors)
{
    const std::optional<BackupPlace> fat32 =
        backup_place(read_boot_record(fat_sector(Contents::fat32)));
    ASSERT_TRUE(fat32);
    EXPECT_EQ(fat32->byte_offset, 6u * 512);
    EXPECT_EQ(fat32->fs_sector, 6u);

    Bytes big = fat_sector(Contents::fat32);
    // The field counts in the file system's own sectors, so backup sector 6 moves from byte 3072
    // to byte 24576 when they are 4096 bytes long.
    put_le(big, 11, 4096, 2);
    const std::optional<BackupPlace> big_sectors = backup_place(read_boot_record(big));
    ASSERT_TRUE(big_sectors);
    EXPECT_EQ(big_sectors->byte_offset, 6u * 4096);

    const std::optional<BackupPlace> ntfs = backup_place(read_boot_record(ntfs_sector()));
    ASSERT_TRUE(ntfs);
    // NTFS has its backup at the sector number equal to the total, so no further field is read:
    // 409599 * 512 = 209714688.
    EXPECT_EQ(ntfs->byte_offset, 409599u * 512);
    EXPECT_EQ(ntfs->fs_sector, 409599u);

    Bytes exfat4k = exfat_sector();
    // A shift of 12 means 4096-byte sectors. The backup boot region of exFAT starts at its sector
    // 12, here byte 49152.
    exfat4k[108] = 12;
    const std::optional<BackupPlace> exfat = backup_place(read_boot_record(exfat4k));
    ASSERT_TRUE(exfat);
    EXPECT_EQ(exfat->byte_offset, 12u * 4096);
    EXPECT_EQ(exfat->fs_sector, 12u);
    EXPECT_EQ(exfat->sector_size, 4096u);

    Bytes no_backup = fat_sector(Contents::fat32);
    // 0xFFFF in the backup field stands for no backup and must not be taken as sector 65535.
    put_le(no_backup, 50, 0xFFFF, 2);
    EXPECT_FALSE(backup_place(read_boot_record(no_backup)));
    EXPECT_FALSE(backup_place(read_boot_record(fat_sector(Contents::fat16))));
    // A total that would take the place past 64 bits is none.
    Bytes huge = ntfs_sector();
    // UINT64_MAX / 256 is 2^56 - 1 sectors. It fits the field, but times 512 it is nearly 2^65
    // bytes.
    put_le(huge, 40, UINT64_MAX / 256, 8);
    EXPECT_FALSE(backup_place(read_boot_record(huge)));
}

TEST(BootChecks, GrubNextStage)
{
    const BootCode code = read_boot_record(grub2_mbr(2048, 0xFF), true).code;
    // A disk of 2048 sectors ends at sector 2047, so the next stage at 2048 lies just outside.
    // With 2049 sectors it is the last one and its bytes are looked at.
    EXPECT_EQ(check_next_stage(code, 2048, {}), NextStageCheck::past_end);
    EXPECT_EQ(check_next_stage(code, 2049, sector()), NextStageCheck::not_diskboot);
    // An empty span, as after a failed read, is not taken for a good stage.
    EXPECT_EQ(check_next_stage(code, 2049, {}), NextStageCheck::not_diskboot);
    EXPECT_EQ(check_next_stage(code, 2049, grub2_mbr(1, 0xFF)), NextStageCheck::not_diskboot);
    EXPECT_EQ(check_next_stage(code, 2049, diskboot()), NextStageCheck::ok);
    EXPECT_EQ(check_next_stage(read_boot_record(dos_mbr(), true).code, 1, {}),
              NextStageCheck::not_applicable);
    EXPECT_TRUE(is_grub_diskboot(diskboot()));
    const Bytes core = diskboot();
    // 300 bytes end inside the texts that start at 0x11B (283), right after "Geom", so the run is
    // incomplete and must be refused.
    EXPECT_FALSE(is_grub_diskboot(std::span(core).first(300)));
}

TEST(BootChecks, ActiveEntriesAndBootFlags)
{
    struct Case {
        Bytes mbr;
        unsigned active;
        // One bit per table entry, 1 << index, for flags other than 0x00 and 0x80: entry 1 gives
        // 2, entry 2 gives 4 and entry 3 gives 8.
        std::uint8_t odd;
        bool problem;
    };
    const Bytes dos = dos_mbr();
    const Bytes grub = grub2_mbr(1, 0xFF);
    // The DOS code needs exactly one active entry, so none and two are both problems. An odd flag
    // such as 0x81 does not count as active, and it is reported even on an empty entry.
    const Case cases[] = {
        {table_entry(dos, 0, 0x80, 0x06, 63, 100), 1, 0, false},
        {table_entry(dos, 0, 0x00, 0x06, 63, 100), 0, 0, true},
        {table_entry(table_entry(dos, 0, 0x80, 0x06, 63, 100), 3, 0x80, 0x83, 200, 9), 2, 0, true},
        {table_entry(table_entry(dos, 0, 0x80, 0x06, 63, 100), 2, 0x81, 0, 0, 0), 1, 4, false},
        {table_entry(dos, 1, 0x01, 0x06, 63, 100), 0, 2, true},
        // GRUB does not look at the flags: none active is fine, an odd flag is not.
        {table_entry(grub, 0, 0x00, 0x83, 2048, 100), 0, 0, false},
        {table_entry(grub, 3, 0x7F, 0x83, 2048, 100), 0, 8, false},
    };
    for (const Case &c : cases) {
        const BootFlags flags = check_boot_flags(ConstSectorSpan(c.mbr.data(), SAVED_SECTOR_SIZE),
                                                 read_boot_record(c.mbr, true).code);
        EXPECT_EQ(flags.active, c.active);
        EXPECT_EQ(flags.odd_mask, c.odd);
        EXPECT_EQ(flags.active_problem, c.problem);
    }
}

// --- what the boot-sector restore asks

TEST(BootSectors, KindsRangesAndWhatIsNeverOverwritten)
{
    EXPECT_EQ(boot_sector_kind(Contents::fat12), BootSectorKind::fat12_16);
    EXPECT_EQ(boot_sector_kind(Contents::fat16), BootSectorKind::fat12_16);
    EXPECT_EQ(boot_sector_kind(Contents::fat32), BootSectorKind::fat32);
    EXPECT_EQ(boot_sector_kind(Contents::ntfs), BootSectorKind::ntfs);
    EXPECT_EQ(boot_sector_kind(Contents::exfat), BootSectorKind::none);
    EXPECT_EQ(boot_sector_kind(Contents::mbr), BootSectorKind::none);
    // Turns a missing range into {0, 0}, so a failed lookup shows as a mismatch and the empty
    // optional is never read.
    const auto range = [](BootSectorKind k) {
        const std::optional<ByteRange> r = kept_bpb_range(k);
        return r ? std::pair{r->first, r->last} : std::pair<std::size_t, std::size_t>{0, 0};
    };
    // Both ends are inclusive. The range starts behind the 3-byte jump and stops one byte before
    // the place where the jump lands: 2 + 0x3C = 62, 2 + 0x58 = 90 and, for NTFS, 2 + 0x52 = 84.
    EXPECT_EQ(range(BootSectorKind::fat12_16), (std::pair<std::size_t, std::size_t>{3, 61}));
    EXPECT_EQ(range(BootSectorKind::fat32), (std::pair<std::size_t, std::size_t>{3, 89}));
    EXPECT_EQ(range(BootSectorKind::ntfs), (std::pair<std::size_t, std::size_t>{3, 83}));
    EXPECT_FALSE(kept_bpb_range(BootSectorKind::none));

    for (Contents c : {Contents::mbr, Contents::ebr, Contents::gpt_header, Contents::xfs,
                       Contents::luks1, Contents::luks2, Contents::bitlocker, Contents::linux_swap})
        EXPECT_TRUE(never_overwritten(c)) << contents_name(c);
    // The formats with a boot sector of their own may be written. So may ext4, whose superblock
    // starts only at byte 1024, and contents that are zeros or not recognised.
    for (Contents c : {Contents::fat12, Contents::fat16, Contents::fat32, Contents::ntfs,
                       Contents::exfat, Contents::ext4, Contents::zeros, Contents::unknown})
        EXPECT_FALSE(never_overwritten(c)) << contents_name(c);
}

TEST(BootSectors, BpbDifferenceInSerialAndSize)
{
    const BootRecord a = read_boot_record(fat_sector(Contents::fat32));
    Bytes other = fat_sector(Contents::fat32);
    // Offset 67 is the FAT32 serial, 64 + 3, and the new value differs from the builder's by one.
    put_le(other, 67, 0x1A2B3C4E, 4);
    const BpbDifference serial = bpb_difference(a.bpb, read_boot_record(other).bpb);
    EXPECT_TRUE(serial.serial);
    EXPECT_FALSE(serial.total_sectors);
    // Puts the serial back, so the second comparison differs in the total alone and shows that the
    // two flags are set independently.
    put_le(other, 67, 0x1A2B3C4D, 4);
    put_le(other, 32, 1048575, 4);
    const BpbDifference size = bpb_difference(a.bpb, read_boot_record(other).bpb);
    EXPECT_FALSE(size.serial);
    EXPECT_TRUE(size.total_sectors);
    // NTFS's serial is 64 bits: the high half counts.
    Bytes ntfs = ntfs_sector();
    // Byte 79 is the highest of the little-endian serial at 72, so a comparison of the low 32 bits
    // would miss the change.
    ntfs[79] ^= 0x10;
    EXPECT_TRUE(
        bpb_difference(read_boot_record(ntfs_sector()).bpb, read_boot_record(ntfs).bpb).serial);
}

TEST(BootRecord, NamesReadAsNounPhrases)
{
    EXPECT_STREQ(contents_name(Contents::mbr), "the MBR");
    EXPECT_STREQ(contents_name(Contents::ebr), "an extended boot record");
    EXPECT_STREQ(contents_name(Contents::gpt_header), "the GUID partition table");
    EXPECT_STREQ(contents_name(Contents::linux_swap), "Linux swap");
    EXPECT_STREQ(contents_name(Contents::unknown), "unknown contents");
    // Every boot code the table knows has its row, and so its own name.
    for (auto id = static_cast<unsigned>(BootCodeId::grub2);
         id <= static_cast<unsigned>(BootCodeId::mkntfs_placeholder); ++id) {
        BootCode code;
        // The cast relies on the enumerators having consecutive values from grub2 to
        // mkntfs_placeholder. One added after the last is not tested until the loop's bound moves.
        code.id = static_cast<BootCodeId>(id);
        EXPECT_NE(boot_code_text(code), "unknown boot code") << id;
    }
}

} // namespace

// Every length of every format, on the heap where a sanitizer sees a read
// past the end: shorter input is "cannot tell", never a read beyond it.
TEST(BootRecord, TruncatedInputOfEveryLength)
{
    const std::function<Bytes()> formats[] = {
        [] { return fat_sector(Contents::fat32); },
        ntfs_sector,
        exfat_sector,
        vista_mbr,
        [] { return grub2_mbr(1, 0xFF); },
        [] { return ext_bytes(0x3C, 0x42, 0x3); },
        [] { return at_offset(4096, 4086, "SWAPSPACE2"sv); },
        [] { return at_offset(BOOT_RECORD_READ_SIZE, 65536 + 64, "_BHRfS_M"sv); },
    };
    for (const auto &make : formats) {
        const Bytes whole = make();
        // Goes byte by byte through the first 4200 bytes, which covers the boot sectors, the ext
        // superblock and the swap signature ending at 4096. After that it steps by 509 to keep the
        // long Btrfs buffer quick, and as that is no divisor of 512 the cuts fall at varying
        // places within a sector.
        for (std::size_t size = 0; size <= whole.size(); size += size < 4200 ? 1 : 509) {
            const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
            const BootRecord r = read_boot_record(cut);
            if (size < SAVED_SECTOR_SIZE) {
                // Below one full sector nothing may be recognised, even where the magic bytes are
                // already present, and the record must say that it was cut short. For longer cuts
                // the test only asks that reading and wording run without fault.
                EXPECT_EQ(r.contents, Contents::unknown);
                EXPECT_TRUE(r.cut_short);
            }
            (void)contents_text(r);
            (void)sector_holds_text(r);
        }
    }
}
