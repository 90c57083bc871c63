// Synthetic sectors that hold only the documented facts the recogniser
// tests; the real formats and the boot code Debian ships are held against it
// in tests/formats/check_boot_records.py.
#include "mbr/boot_record.h"
#include "mbr/md5.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace std::string_view_literals;

namespace
{

using Bytes = std::vector<std::uint8_t>;

// Copies text over b in place without checking room or growing it, so the caller must size b to
// hold at + text.size() bytes. The sv literals passed in keep their embedded NULs and add no
// terminator, so the bytes after the text stay as they were.
void put(Bytes &b, std::size_t at, std::string_view text)
{
    std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// Writes the low size bytes of value, least significant first: 2048 in 4 bytes becomes 00 08 00
// 00. Higher bytes are dropped silently. size must not exceed 8, since a shift by 64 or more is
// undefined for a 64-bit value.
void put_le(Bytes &b, std::size_t at, std::uint64_t value, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The vector value-initialises its bytes, so every fixture built on this starts as zeros, and
// whatever a test does not write reads as an unset field.
Bytes sector()
{
    return Bytes(SAVED_SECTOR_SIZE);
}

// Adds the 55 AA signature in the last two bytes. Formats recognised without it, such as ext, XFS
// or LUKS here, are built from plain zero buffers instead.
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
    // The jump takes bytes 0 to 2 and the OEM text bytes 3 to 10. EB 3C lands at 2 + 0x3C = 62,
    // the first byte after the FAT12/16 BPB.
    put(b, 0, "\xEB\x3C\x90MSWIN4.1"sv);
    put_le(b, 11, 512, 2);
    b[16] = 2;    // FATs
    b[21] = 0xF8; // media
    put_le(b, 28, 2048, 4);
    // Start of the extended BPB, which FAT12 and FAT16 keep at 36 and FAT32 at 64. The signature,
    // serial and label below are written relative to it, at +2, +3 and +7, so one piece of code
    // serves both layouts.
    std::size_t ebpb = 36;
    if (kind == Contents::fat12) {
        // The numbers have to give a cluster count that fits the kind. Root directory: 224 * 32 /
        // 512 = 14 sectors. Data: 2880 - 1 - 2 * 9 - 14 = 2847 clusters of one sector, below
        // FAT12's limit of 4085.
        b[13] = 1;
        put_le(b, 14, 1, 2);
        put_le(b, 17, 224, 2);
        put_le(b, 19, 2880, 2);
        put_le(b, 22, 9, 2);
    } else if (kind == Contents::fat16) {
        // Data sectors are 204800 - 4 - 2 * 200 - 32 = 204364, which make 51091 clusters of 4,
        // inside FAT16's range of 4085 to 65524. The total goes in the 32-bit field at 32 because
        // it does not fit the 16-bit one at 19.
        b[13] = 4;
        put_le(b, 14, 4, 2);
        put_le(b, 17, 512, 2);
        put_le(b, 32, 204800, 4);
        put_le(b, 22, 200, 2);
    } else {
        // FAT32's jump goes to 2 + 0x58 = 90, past its longer BPB. The 16-bit FAT size at 22 and
        // the root entry count at 17 stay zero, as FAT32 demands. Data: 1048576 - 32 - 2 * 1024 =
        // 1046496 sectors, or 130812 clusters of 8, above the 65524 that FAT16 may have.
        b[1] = 0x58;
        b[13] = 8;
        put_le(b, 14, 32, 2);
        put_le(b, 32, 1048576, 4);
        put_le(b, 36, 1024, 4);
        // The sector number of the backup boot sector. The backup tests rely on this 6.
        put_le(b, 50, 6, 2);
        ebpb = 64;
    }
    // Signature 0x29 says that both serial and label follow. The table has variants with 0x28
    // (serial, no label) and 0 (neither).
    b[ebpb + 2] = 0x29;
    put_le(b, ebpb + 3, 0x1A2B3C4D, 4);
    put(b, ebpb + 7, "NO NAME    "sv);
    return b;
}

Bytes ntfs_sector()
{
    Bytes b = signed_sector();
    put(b, 0, "\xEB\x52\x90NTFS    "sv);
    put_le(b, 11, 512, 2);
    b[13] = 8;
    put_le(b, 28, 63, 4);
    // NTFS counts one sector less than its partition holds, and the backup boot sector lies in
    // that extra one. A total of 409599 therefore belongs to a partition of 409600 sectors with
    // the copy at sector 409599.
    put_le(b, 40, 409599, 8);
    put_le(b, 72, 0x0123456789ABCDEF, 8);
    return b;
}

Bytes exfat_sector()
{
    Bytes b = signed_sector();
    // The literal is split because E is a hex digit: in one piece, \x90E would be read as a single
    // escape. The CD001 literals further down are split for the same reason.
    put(b, 0,
        "\xEB\x76\x90"
        "EXFAT   "sv);
    put_le(b, 64, 2048, 8);
    put_le(b, 72, 65536, 8);
    put_le(b, 100, 0xCAFE1234, 4);
    // exFAT stores sizes as powers of two: 2^9 = 512 bytes per sector, and 2^3 = 8 sectors per
    // cluster in the next byte.
    b[108] = 9;
    b[109] = 3;
    return b;
}

// Builds a superblock at 1 KiB with its magic and the three feature words that tell the ext
// versions apart. In the cases, compat 0x38 against 0x3C adds the journal bit 0x4, incompat 0x2
// against 0x42 adds extents (0x40), and ro_compat 0x3 against 0x403 adds metadata checksums
// (0x400).
Bytes ext_bytes(std::uint32_t compat, std::uint32_t incompat, std::uint32_t ro_compat)
{
    Bytes b(2048);
    put_le(b, 1024 + 0x38, 0xEF53, 2);
    put_le(b, 1024 + 0x5C, compat, 4);
    put_le(b, 1024 + 0x60, incompat, 4);
    put_le(b, 1024 + 0x64, ro_compat, 4);
    return b;
}

// A zero buffer with one text in it, for formats told by a magic alone. size must reach at least
// at + text.size().
Bytes at_offset(std::size_t size, std::size_t at, std::string_view text)
{
    Bytes b(size);
    put(b, at, text);
    return b;
}

// Takes b by value and returns the changed copy, so calls nest to fill several entries while the
// caller's buffer stays untouched. index runs from 0 to 3: entry 3 covers bytes 494 to 509 and
// stops right before the signature. The CHS fields are left as they are.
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
    put(b, 0, "\x33\xC0\x8E\xD0\xBC\x00\x7C"sv);
    put(b, invalid, "Invalid partition table\0"sv);
    put(b, error, "Error loading operating system\0"sv);
    put(b, missing, "Missing operating system\0"sv);
    // Each offset must lie in 0x100 to 0x1FF to survive being stored as one byte: 0x163 becomes
    // 0x63. A message moved without its byte, or the reverse, is no longer a Windows MBR, which
    // one of the boot code cases tests.
    b[0x1B5] = static_cast<std::uint8_t>(invalid - 0x100);
    b[0x1B6] = static_cast<std::uint8_t>(error - 0x100);
    b[0x1B7] = static_cast<std::uint8_t>(missing - 0x100);
    return b;
}

Bytes vista_mbr()
{
    // The messages join without gaps. 24 bytes from 0x163 reach 0x17B, 31 more reach 0x19A, and
    // the last 25 end before 0x1B3, clear of the offset bytes at 0x1B5.
    Bytes b = windows_mbr(0x163, 0x17B, 0x19A);
    put(b, 0x0D0,
        "\x66\x81\xFB"
        "TCPA"sv); // cmp ebx, 'TCPA'
    return b;
}

// Holds the same three messages as windows_mbr but leaves the offset bytes at 0x1B5 to 0x1B7 zero,
// which sets the DOS code apart from the Windows one.
Bytes dos_mbr()
{
    Bytes b = signed_sector();
    put(b, 0, "\xFA\x33\xC0\x8E\xD0\xBC\x00\x7C"sv);
    put(b, 0x8B,
        "Invalid partition table\0Error loading operating system\0"
        "Missing operating system\0"sv);
    return b;
}

// The sv suffix matters: built from a plain literal, the view would end at the first NUL and hold
// just "GRUB ". Both GRUB generations use these texts, so the texts alone cannot tell the two
// apart.
constexpr std::string_view GRUB_TEXTS = "GRUB \0Geom\0Hard Disk\0Read\0 Error\0"sv;

// next is the 64-bit sector of the following stage and drive the BIOS drive to read it from. 0xFF
// means the drive booted from and adds nothing to the description, while 0x81 adds "of drive 81".
// The jump EB 63 lands at 0x65, where the code bytes are put.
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

// Differs from grub2_mbr in its jump, in the two bytes at 0x3E and in the place of the texts,
// 0x17E instead of 0x180.
Bytes grub_legacy_mbr()
{
    Bytes b = signed_sector();
    put(b, 0, "\xEB\x48\x90"sv);
    put(b, 0x3E, "\x03\x02"sv);
    put(b, 0x17E, GRUB_TEXTS);
    return b;
}

// Starts from sector() and not signed_sector(), because this sector is loaded by boot.img and not
// by the BIOS and so carries no 55 AA. Its texts run from 0x11B (283) up to 313.
Bytes diskboot()
{
    Bytes b = sector();
    put(b, 0, "\x52\x56\xBE"sv);
    put(b, 0x11B, "loading\0.\0\r\n\0Geom\0Read\0 Error\0"sv);
    return b;
}

// drive_at is a parameter because two places are accepted. Nine bytes from 0x1B2 run to 0x1BA;
// from 0x1AE they end at 0x1B6 and leave the disk serial at 0x1B8 free. A third place, 0x1A0,
// serves as the case that must not match.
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
    // b is the function's own copy, so the sector passed in is not changed. The text may overwrite
    // anything, the BPB included, so at has to point into the code area.
    put(b, at, text);
    return b;
}

// --- the formats past the first sector, each with its documented fields

// The kernel's CRC-32 (crc32_le): the seed as the running value, no inversion.
std::uint32_t crc32_seeded(std::uint32_t seed, const std::uint8_t *bytes, std::size_t size)
{
    // zlib inverts the running value on entry and on exit. Passing ~seed and inverting the result
    // cancels both, so the return value can go straight in as the seed of the next piece, as
    // nilfs2() does.
    return ~static_cast<std::uint32_t>(crc32(~seed, bytes, static_cast<uInt>(size)));
}

// The text form below prints these bytes in storage order with no byte swapping, so a reader that
// swapped the first groups, as GUIDs are swapped, would fail each case that expects UUID_TEXT.
constexpr std::string_view UUID_BYTES =
    "\x01\x23\x45\x67\x89\xab\xcd\xef\x10\x32\x54\x76\x98\xba\xdc\xfe"sv;
constexpr const char *UUID_TEXT = "01234567-89ab-cdef-1032-547698badcfe";

// checksum_at is the checksum's offset counted from the superblock, and 0 means there is none.
// Nothing is written at that offset, so a case naming 0x47C finds a stored checksum of zero and
// must be refused.
Bytes f2fs(std::uint32_t checksum_at = 0)
{
    Bytes b(4096);
    put_le(b, 1024, 0xF2F52010, 4);
    put_le(b, 1028, 1, 2);
    put_le(b, 1030, 15, 2);
    put_le(b, 1024 + 0x20, checksum_at, 4);
    put(b, 1024 + 0x6C, UUID_BYTES);
    put(b, 1024 + 0x7C, "K\0E\0L\0M\0\xF6\0"sv); // UTF-16LE "KELMö"
    return b;
}

// Minix's superblock at 1 KiB: 32 inodes, one map block each, data from zone 10.
Bytes minix(int version, bool big_endian = false)
{
    Bytes b(2048);
    // Writes a 16-bit field in the chosen byte order; 0x138F is stored as 13 8F when big-endian
    // and as 8F 13 otherwise. The 32-bit fields go through put_le and are little-endian in either
    // case, so big_endian suits version 1, whose fields are 16 bits wide.
    const auto put16 = [&](std::size_t at, std::uint16_t v) {
        b[1024 + at] = static_cast<std::uint8_t>(big_endian ? v >> 8 : v);
        b[1024 + at + 1] = static_cast<std::uint8_t>(big_endian ? v : v >> 8);
    };
    // Version 3 starts with a 32-bit inode count, which moves the map sizes to 6 and 8 and the
    // magic to 24. It returns early so that the older layout does not overwrite those fields.
    if (version == 3) {
        put_le(b, 1024, 32, 4);
        put16(6, 1);
        put16(8, 1);
        put16(24, 0x4D5A);
        return b;
    }
    put16(0, 32);
    put16(2, 1000);
    put16(4, 1);
    put16(6, 1);
    // The first data zone must come after the boot block, the superblock, the two map blocks and
    // the inode table. 32 inodes take 1 KiB in version 1 and 2 KiB in version 2, so zone 10 leaves
    // room in both.
    put16(8, 10);
    put_le(b, 1024 + 20, 1000, 4);
    put16(16, version == 1 ? 0x138F : 0x2478);
    return b;
}

// ISO 9660's descriptors from 32 KiB: the primary, a Joliet one where asked, the end.
Bytes iso9660(bool joliet = false)
{
    // Descriptors are 2048 bytes apart, each with a type byte, CD001 and version 1. The two dates
    // are 16 digits and a zone byte, so creation at 813 and modification at 830 stand directly one
    // after the other.
    Bytes b(BOOT_RECORD_READ_SIZE);
    put(b, 32768,
        "\x01"
        "CD001\x01"sv);
    put(b, 32768 + 40, "KELMOISO                        "sv);
    put(b, 32768 + 813, "2023123123595900"sv);
    put(b, 32768 + 830, "2024010203040506"sv);
    std::size_t next = 32768 + 2048;
    if (joliet) {
        put(b, next,
            "\x02"
            "CD001\x01"sv);
        // This escape sequence marks the supplementary descriptor as Joliet with UTF-16BE names.
        // Its label is longer in meaning than the primary's upper-case one, and the case expects
        // it to win.
        put(b, next + 88, "%/E"sv);
        put(b, next + 40, "\0K\0e\0l\0m\0\xF6"sv); // UTF-16BE "Kelmö"
        // Moves the end descriptor behind the Joliet one. Without this it would overwrite the
        // descriptor just written.
        next += 2048;
    }
    put(b, next,
        "\xFF"
        "CD001\x01"sv);
    return b;
}

// UDF's recognition sequence, after ISO 9660's descriptors where bridged.
Bytes udf(std::size_t step, bool bridge)
{
    // step is the distance between descriptors: 2048, or 4096 on media with larger blocks. The
    // identifiers stand one byte into each descriptor, after the type byte.
    Bytes b(BOOT_RECORD_READ_SIZE);
    std::size_t at = 32768;
    if (bridge) {
        put(b, at,
            "\x01"
            "CD001\x01"sv);
        // The assignment inside the argument moves at to the end descriptor and leaves it there;
        // the second += below then moves past it to where UDF's own sequence starts.
        put(b, at += step,
            "\xFF"
            "CD001\x01"sv);
        at += step;
    }
    put(b, at + 1, "BEA01"sv);
    put(b, at + step + 1, "NSR02"sv);
    put(b, at + 2 * step + 1, "TEA01"sv);
    return b;
}

// The name is a counted string, its length 8 at 36 and its text from 37. With wrapper set, H+ at
// 0x7C says that an HFS+ volume is embedded, and the contents become HFS+ even though the outer
// signature is still BD.
Bytes hfs(bool wrapper)
{
    Bytes b(2048);
    put(b, 1024, "BD"sv);
    b[1024 + 36] = 8;
    put(b, 1024 + 37, "KELMOHFS"sv);
    put(b, 1024 + 0x74, "\x01\x23\x45\x67\x89\xab\xcd\xef"sv);
    if (wrapper)
        put(b, 1024 + 0x7C, "H+"sv);
    return b;
}

Bytes hfsplus()
{
    Bytes b(2048);
    put(b, 1024, "H+\x00\x04"sv);
    put(b, 1024 + 40, "\x00\x00\x10\x00"sv); // block size 4096, big-endian
    // The same eight id bytes as in hfs(), which has them at 0x74. Both cases expect one and the
    // same UUID made from them; the 3 that opens its third group is the version of a UUID made
    // with MD5.
    put(b, 1024 + 0x68, "\x01\x23\x45\x67\x89\xab\xcd\xef"sv);
    return b;
}

// The block sizes are stored as numbers and as powers of two and must agree: 4096 = 2^12, 512 =
// 2^9, and the factor is 12 - 9 = 3. A factor of 2 contradicts the others, so the superblock is
// refused.
Bytes jfs(std::uint16_t block_factor = 3)
{
    Bytes b(BOOT_RECORD_READ_SIZE);
    const std::size_t sb = 32768;
    put(b, sb, "JFS1"sv);
    put_le(b, sb + 16, 4096, 4);
    put_le(b, sb + 20, 12, 2);
    put_le(b, sb + 22, block_factor, 2);
    put_le(b, sb + 24, 512, 4);
    put_le(b, sb + 28, 9, 2);
    put(b, sb + 136, UUID_BYTES);
    put(b, sb + 152, "KELMOJFS"sv);
    return b;
}

// sb is the superblock's place, 64 KiB or the older 8 KiB. UUID and label are written whatever the
// magic, so the 3.5 case, which expects both empty, shows that they are not read for a format that
// lacks them.
Bytes reiserfs(std::size_t sb, std::string_view magic)
{
    Bytes b(BOOT_RECORD_READ_SIZE);
    put_le(b, sb + 12, 18, 4); // the journal's first block
    put_le(b, sb + 44, 4096, 2);
    put(b, sb + 52, magic);
    put(b, sb + 84, UUID_BYTES);
    put(b, sb + 100, "KELMORSR"sv);
    return b;
}

Bytes nilfs2(bool good_crc = true)
{
    Bytes b(2048);
    const std::size_t sb = 1024;
    put_le(b, sb, 2, 4);
    put_le(b, sb + 6, 0x3434, 2);
    put_le(b, sb + 8, 1024, 2);
    put_le(b, sb + 12, 0x12345678, 4);
    put(b, sb + 152, UUID_BYTES);
    put(b, sb + 168, "KELMONIL"sv);
    // The CRC covers the 1024 bytes with its own field, 16 to 19, counted as zero, so it is taken
    // in three pieces: 16 bytes, four zeros and the remaining 1004. The seed is the value stored
    // at 12. Writing any other field after this point would make the CRC wrong.
    std::uint32_t crc = crc32_seeded(0x12345678, &b[sb], 16);
    const std::uint8_t zero[4] = {};
    crc = crc32_seeded(crc, zero, 4);
    crc = crc32_seeded(crc, &b[sb + 20], 1024 - 20);
    put_le(b, sb + 16, good_crc ? crc : crc ^ 1, 4);
    return b;
}

// The superblock at byte 4096 records the sector it stands in, and 4096 / 512 = 8. Any other
// number describes a copy of a superblock, or one found in the wrong place, and is refused.
Bytes bcache(std::uint64_t names_sector = 8)
{
    Bytes b(8192);
    put_le(b, 4096 + 8, names_sector, 8);
    put(b, 4096 + 24, "\xC6\x85\x73\xF6\x4E\x1A\x45\xCA\x82\x65\xF5\x7F\x48\xBA\x6D\x81"sv);
    put(b, 4096 + 40, UUID_BYTES);
    return b;
}

// sector is both where the label is put and the number it records about itself. The 32 characters
// after "LVM2 001" are the volume's id, which the case expects split 6-4-4-4-4-4-6. The buffer has
// eight sectors, so sector must stay below 8.
Bytes lvm2(std::size_t sector, bool good_crc = true)
{
    Bytes b(4096);
    const std::size_t at = sector * 512;
    put(b, at, "LABELONE"sv);
    put_le(b, at + 8, sector, 8);
    put_le(b, at + 20, 32, 4);
    put(b, at + 24, "LVM2 001abcdefghijklmnopqrstuvwxyz012345"sv);
    // Must come after the fields are filled in: the CRC covers everything from byte 20 to the end
    // of the sector, 492 bytes. The sector number at 8 and the CRC at 16 lie outside it.
    const std::uint32_t crc = crc32_seeded(0xF597A6CF, &b[at + 20], 512 - 20);
    put_le(b, at + 16, good_crc ? crc : crc ^ 1, 4);
    return b;
}

// A Linux RAID superblock 1.x at at, naming sector names as its place.
Bytes md(std::size_t at, std::uint64_t names, bool good_sum = true)
{
    // names is the sector that the superblock claims for itself. At byte 0 that is sector 0
    // (version 1.1), at byte 4096 it is sector 8 (version 1.2); a mismatch is refused.
    Bytes b(8192);
    put_le(b, at, 0xA92B4EFC, 4);
    put_le(b, at + 4, 1, 4);
    put(b, at + 16, UUID_BYTES);
    put(b, at + 32, "kelmo:0"sv);
    put_le(b, at + 144, names, 8);
    // Sums 64 little-endian words in 64 bits so that no carry is lost, then adds the high half to
    // the low half. The checksum field at 216 is still zero here, as the sum requires, so it must
    // be written last.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < 256; i += 4)
        sum += le32(b, at + i);
    put_le(b, at + 216, ((sum & 0xFFFFFFFF) + (sum >> 32)) + (good_sum ? 0 : 1), 4);
    return b;
}

// syslinux's MBR texts, and its flavours' first instructions: _c reads Ctrl
// (int 16h AH=02h) before taking drive 80h, _f takes drive 80h.
constexpr std::string_view CTRL_THEN_80 = "\x60\xB4\x02\xCD\x16\xA8\x04\x61\x74\x02\xB2\x80\x52"sv;
// Shares B2 80 52 with the end of CTRL_THEN_80. The second 52 keeps the two apart, as zeros follow
// the longer sequence once it is in a sector.
constexpr std::string_view DRIVE_80 = "\xB2\x80\x52\x52"sv;

// flavour goes at 0x1F and names the variant. isohybrid swaps the messages of the plain MBR for
// the isolinux.bin one, and partition_ok has an effect only together with isohybrid, where it
// turns isohdpfx into isohdppx.
Bytes syslinux_mbr(std::string_view flavour, bool isohybrid = false, bool partition_ok = false)
{
    Bytes b = signed_sector();
    put(b, 0x1F, flavour);
    if (isohybrid) {
        put(b, 0x100, "isolinux.bin missing or corrupt.\r\n\0"sv);
        if (partition_ok)
            put(b, 0x40, "\x66\x3D!GPX"sv);
    } else {
        put(b, 0x140, "Missing operating system.\r\n\0Multiple active partitions.\r\n\0"sv);
    }
    put(b, 0x180, "Operating system load error.\r\n\0"sv);
    return b;
}

// install-mbr's prompt letters and parameters; default in 0x1AF's low bits.
Bytes install_mbr(std::uint8_t choice)
{
    Bytes b = signed_sector();
    put(b, 0x18C, "MBR \x10\x00"sv);
    put(b, 0x1A0, "1234F\0\0A"sv);
    b[0x1AE] = 0x90;
    // choice goes in the low bits and 0xC0 is kept above it, so 7 is stored as 0xC7. The cases
    // show the values: 7 boots the active entry, 2 boots partition 3 because partitions count from
    // 0 here, and 4 boots the floppy.
    b[0x1AF] = static_cast<std::uint8_t>(0xC0 | choice);
    put(b, 0x1B0, "\x12\x00\x80\x00\x02\x02\xEF\x17"sv);
    return b;
}

// --- contents

constexpr SpanFacts DISK{.place = Place::disk_start};
// Says that the span stopped at the partition's end, so a format further on may have been missed.
// It affects how unknown contents are worded and not which format is found.
constexpr SpanFacts CUT{.ends_early = true};

// The cases fill this by position, so the order of the fields matters. bytes is a function so that
// each buffer, some of them tens of KiB, is built when its test runs and not kept for the whole
// program.
struct ContentsCase {
    const char *what;
    std::function<Bytes()> bytes;
    SpanFacts facts;
    Contents contents;
    const char *text;
    // Checked where given.
    const char *label = nullptr;
    const char *serial = nullptr;
};

using ContentsTest = testing::TestWithParam<ContentsCase>;

TEST_P(ContentsTest, Recognised)
{
    const ContentsCase &c = GetParam();
    // The bytes are a temporary that is gone after this statement, while the record's texts are
    // read further down. A BootRecord must therefore own its strings and not point into the input.
    const BootRecord r = read_boot_record(c.bytes(), c.facts);
    EXPECT_EQ(r.contents, c.contents) << c.what;
    EXPECT_EQ(contents_text(r), c.text) << c.what;
    // A null pointer skips the check, but an empty string is a real expectation: the HFS+ case
    // uses it to demand that no label is reported.
    if (c.label != nullptr) {
        EXPECT_EQ(r.label, c.label) << c.what;
    }
    if (c.serial != nullptr) {
        EXPECT_EQ(r.serial, c.serial) << c.what;
    }
}

// A format that fails its checks falls back to what the first 512 bytes show. Superblocks that lie
// further in leave that sector zero, so their broken cases expect zeros, while a bad magic or
// version in sector 0 gives unknown.
const ContentsCase CONTENTS_CASES[] = {
    {"FAT12",
     [] { return fat_sector(Contents::fat12); },
     {},
     Contents::fat12,
     "FAT12, volume serial 1A2B-3C4D, label NO NAME, 2880 sectors, hidden sectors 2048"},
    {"FAT16",
     [] { return fat_sector(Contents::fat16); },
     {},
     Contents::fat16,
     "FAT16, volume serial 1A2B-3C4D, label NO NAME, 204800 sectors, hidden sectors 2048"},
    {"FAT32",
     [] { return fat_sector(Contents::fat32); },
     {},
     Contents::fat32,
     "FAT32, volume serial 1A2B-3C4D, label NO NAME, 1048576 sectors, hidden sectors 2048"},
    {"FAT32 with a serial and no label (extended signature 28)",
     [] {
         Bytes b = fat_sector(Contents::fat32);
         // Byte 66 is the extended signature, 64 + 2. The label bytes are still there, so the case
         // proves that 0x28 keeps them from being reported.
         b[66] = 0x28;
         return b;
     },
     {},
     Contents::fat32,
     "FAT32, volume serial 1A2B-3C4D, 1048576 sectors, hidden sectors 2048"},
    {"FAT16 without an extended BPB",
     [] {
         Bytes b = fat_sector(Contents::fat16);
         // Byte 38 is the extended signature, 36 + 2. Without it neither serial nor label counts,
         // although both are filled in, yet the sector is still FAT16.
         b[38] = 0;
         return b;
     },
     {},
     Contents::fat16,
     "FAT16, 204800 sectors, hidden sectors 2048"},
    {"NTFS",
     ntfs_sector,
     {},
     Contents::ntfs,
     "NTFS, volume serial 0123456789ABCDEF, 409599 sectors, hidden sectors 63"},
    {"exFAT",
     exfat_sector,
     {},
     Contents::exfat,
     "exFAT, volume serial CAFE-1234, 65536 sectors, partition offset 2048"},
    {"BitLocker",
     [] { return at_offset(512, 3, "-FVE-FS-"sv); },
     {},
     Contents::bitlocker,
     "BitLocker"},
    {"ext2", [] { return ext_bytes(0x38, 0x2, 0x3); }, {}, Contents::ext2, "ext2"},
    {"ext3: a journal", [] { return ext_bytes(0x3C, 0x2, 0x3); }, {}, Contents::ext3, "ext3"},
    {"ext4: extents", [] { return ext_bytes(0x3C, 0x42, 0x3); }, {}, Contents::ext4, "ext4"},
    {"ext4: metadata checksums alone",
     [] { return ext_bytes(0x3C, 0x2, 0x403); },
     {},
     Contents::ext4,
     "ext4"},
    {"XFS", [] { return at_offset(512, 0, "XFSB"sv); }, {}, Contents::xfs, "XFS"},
    {"Btrfs",
     [] { return at_offset(BOOT_RECORD_READ_SIZE, 65536 + 64, "_BHRfS_M"sv); },
     {},
     Contents::btrfs,
     "Btrfs"},
    {"LUKS1",
     [] { return at_offset(512, 0, "LUKS\xBA\xBE\x00\x01"sv); },
     {},
     Contents::luks1,
     "LUKS1"},
    {"LUKS2",
     [] { return at_offset(4096, 0, "LUKS\xBA\xBE\x00\x02"sv); },
     {},
     Contents::luks2,
     "LUKS2"},
    {"LUKS of another version",
     [] { return at_offset(512, 0, "LUKS\xBA\xBE\x00\x03"sv); },
     {},
     Contents::unknown,
     "unknown"},
    {"Linux swap",
     [] { return at_offset(4096, 4086, "SWAPSPACE2"sv); },
     {},
     Contents::linux_swap,
     "Linux swap"},
    {"Linux swap, old style",
     [] { return at_offset(4096, 4086, "SWAP-SPACE"sv); },
     {},
     Contents::linux_swap,
     "Linux swap"},
    {"a GPT header",
     [] { return at_offset(512, 0, "EFI PART"sv); },
     {},
     Contents::gpt_header,
     "the GUID partition table"},
    {"F2FS", [] { return f2fs(); }, {}, Contents::f2fs, "F2FS", "KELM\xC3\xB6", UUID_TEXT},
    {"F2FS whose superblock checksum fails",
     [] { return f2fs(0x47C); },
     {},
     Contents::zeros,
     "zeros"},
    {"Minix v1", [] { return minix(1); }, {}, Contents::minix_v1, "Minix v1"},
    {"Minix v1, big-endian", [] { return minix(1, true); }, {}, Contents::minix_v1, "Minix v1"},
    {"Minix v2", [] { return minix(2); }, {}, Contents::minix_v2, "Minix v2"},
    {"Minix v3", [] { return minix(3); }, {}, Contents::minix_v3, "Minix v3"},
    {"Minix whose maps cannot hold its inodes",
     [] {
         Bytes b = minix(1);
         // One map block of 1 KiB has 8192 bits, too few for 9000 inodes, so the magic alone is
         // not enough.
         put_le(b, 1024, 9000, 2);
         return b;
     },
     {},
     Contents::zeros,
     "zeros"},
    {"UDF", [] { return udf(2048, false); }, {}, Contents::udf, "UDF"},
    {"UDF of 4096-byte blocks", [] { return udf(4096, false); }, {}, Contents::udf, "UDF"},
    {"UDF bridged with ISO 9660: UDF", [] { return udf(2048, true); }, {}, Contents::udf, "UDF"},
    {"UDF's sequence broken before NSR",
     [] {
         Bytes b = udf(2048, false);
         // 34817 is 32768 + 2048 + 1, the identifier of the second descriptor, where NSR02 stood.
         // BEA01 and TEA01 remain, which shows that they do not make a UDF volume by themselves.
         put(b, 34817, "XXXXX"sv);
         return b;
     },
     {},
     Contents::zeros,
     "zeros"},
    {"ISO 9660",
     [] { return iso9660(); },
     {},
     Contents::iso9660,
     "ISO 9660",
     "KELMOISO",
     "2024-01-02-03-04-05-06"},
    {"ISO 9660 without a modification date: the creation date",
     [] {
         Bytes b = iso9660();
         // Sixteen digits of 0 and a zero zone byte are how ISO 9660 writes a date that is not
         // given.
         put(b, 32768 + 830, "0000000000000000\0"sv);
         return b;
     },
     {},
     Contents::iso9660,
     "ISO 9660",
     "KELMOISO",
     "2023-12-31-23-59-59-00"},
    {"ISO 9660 with a Joliet label that says more",
     [] { return iso9660(true); },
     {},
     Contents::iso9660,
     "ISO 9660",
     "Kelm\xC3\xB6"},
    {"ISO 9660 with a hybrid MBR in front",
     [] {
         Bytes b = iso9660();
         const Bytes mbr = table_entry(signed_sector(), 0, 0x80, 0x17, 0, 2048);
         // ISO 9660 leaves its first 32 KiB free, so a whole MBR fits in front. The file system
         // must win over the valid partition table here.
         std::copy(mbr.begin(), mbr.end(), b.begin());
         return b;
     },
     {},
     Contents::iso9660,
     "ISO 9660"},
    {"HFS",
     [] { return hfs(false); },
     {},
     Contents::hfs,
     "HFS",
     "KELMOHFS",
     "de53349f-21ad-3c08-9044-ae10cd9587d3"},
    {"HFS wrapping HFS+", [] { return hfs(true); }, {}, Contents::hfsplus, "HFS+"},
    {"HFS+", hfsplus, {}, Contents::hfsplus, "HFS+", "", "de53349f-21ad-3c08-9044-ae10cd9587d3"},
    {"SquashFS 4",
     [] {
         // The zeros carry the literal on to byte 28, where the 16-bit major version stands. The
         // next case has the same magic with a 3 there and must stay unknown.
         return at_offset(512, 0, "hsqs\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x04\0"sv);
     },
     {},
     Contents::squashfs,
     "SquashFS"},
    {"SquashFS 3, another format",
     [] {
         return at_offset(512, 0, "hsqs\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x03\0"sv);
     },
     {},
     Contents::unknown,
     "unknown"},
    {"JFS", [] { return jfs(); }, {}, Contents::jfs, "JFS", "KELMOJFS", UUID_TEXT},
    {"JFS whose block sizes disagree", [] { return jfs(2); }, {}, Contents::zeros, "zeros"},
    {"ReiserFS 3.6",
     [] { return reiserfs(65536, "ReIsEr2Fs"sv); },
     {},
     Contents::reiserfs,
     "ReiserFS",
     "KELMORSR",
     UUID_TEXT},
    {"ReiserFS 3.5 at 8 KiB, no label",
     [] { return reiserfs(8192, "ReIsErFs"sv); },
     {},
     Contents::reiserfs,
     "ReiserFS",
     "",
     ""},
    {"NILFS2", [] { return nilfs2(); }, {}, Contents::nilfs2, "NILFS2", "KELMONIL", UUID_TEXT},
    {"NILFS2 with a wrong CRC", [] { return nilfs2(false); }, {}, Contents::zeros, "zeros"},
    {"bcache", [] { return bcache(); }, {}, Contents::bcache, "bcache", "", UUID_TEXT},
    {"bcache naming another sector", [] { return bcache(0); }, {}, Contents::zeros, "zeros"},
    {"LVM2 PV, label in sector 1",
     [] { return lvm2(1); },
     {},
     Contents::lvm2,
     "an LVM2 physical volume",
     "",
     "abcdef-ghij-klmn-opqr-stuv-wxyz-012345"},
    {"LVM2 PV, label in sector 3",
     [] { return lvm2(3); },
     {},
     Contents::lvm2,
     "an LVM2 physical volume"},
    {"LVM2 label with a wrong CRC", [] { return lvm2(1, false); }, {}, Contents::zeros, "zeros"},
    {"Linux RAID 1.1",
     [] { return md(0, 0); },
     {},
     Contents::linux_raid_1_1,
     "a Linux RAID member (superblock 1.1)",
     "kelmo:0",
     UUID_TEXT},
    {"Linux RAID 1.2",
     [] { return md(4096, 8); },
     {},
     Contents::linux_raid_1_2,
     "a Linux RAID member (superblock 1.2)",
     "kelmo:0",
     UUID_TEXT},
    {"Linux RAID with a wrong checksum",
     [] { return md(4096, 8, false); },
     {},
     Contents::zeros,
     "zeros"},
    {"Linux RAID naming another place", [] { return md(4096, 0); }, {}, Contents::zeros, "zeros"},
    // The tables: a place the caller knows names the sector; else a valid
    // table is an MBR wherever it stands.
    {"an EBR: a partition and a link, in the chain",
     [] {
         // Type 05 in the second entry is the link to the next EBR. The same bytes return below
         // without a place and are then an MBR, so the caller's knowledge decides and not the
         // content.
         return table_entry(table_entry(signed_sector(), 0, 0, 0x83, 2048, 4096), 1, 0, 0x05, 8192,
                            4096);
     },
     {.place = Place::ebr},
     Contents::ebr,
     "an extended boot record"},
    {"the last EBR: no link, in the chain",
     [] { return table_entry(signed_sector(), 0, 0, 0x07, 63, 4096); },
     {.place = Place::ebr},
     Contents::ebr,
     "an extended boot record"},
    {"an EBR's bytes away from the chain: an MBR",
     [] {
         return table_entry(table_entry(signed_sector(), 0, 0, 0x83, 2048, 4096), 1, 0, 0x05, 8192,
                            4096);
     },
     {},
     Contents::mbr,
     "an MBR with 2 partitions"},
    {"a Minix slice's table",
     [] { return table_entry(signed_sector(), 0, 0, 0x81, 63, 4096); },
     {.place = Place::minix_table},
     Contents::minix_table,
     "a Minix subpartition table"},
    {"an MBR with a used third entry",
     [] {
         return table_entry(table_entry(signed_sector(), 0, 0, 0x83, 2048, 4096), 2, 0, 0x83, 8192,
                            4096);
     },
     {},
     Contents::mbr,
     "an MBR with 2 partitions"},
    {"an MBR with DOS code",
     [] { return table_entry(dos_mbr(), 0, 0x80, 0x06, 63, 4096); },
     {},
     Contents::mbr,
     "an MBR with 1 partition"},
    {"an MBR whose entry starts at sector 0 (isohybrid)",
     [] { return table_entry(dos_mbr(), 0, 0x80, 0x17, 0, 2048); },
     {},
     Contents::mbr,
     "an MBR with 1 partition"},
    {"an MBR whose EE guard overlaps a partition (hybrid)",
     [] {
         // The EE entry covers sectors 1 to 9999 and so contains the partition at 2048. Overlap is
         // accepted for such a guard, whereas two ordinary entries that overlap make the table
         // invalid.
         return table_entry(table_entry(dos_mbr(), 0, 0, 0xEE, 1, 9999), 1, 0x80, 0x0C, 2048, 4096);
     },
     {},
     Contents::mbr,
     "an MBR with 2 partitions"},
    {"no table: a boot flag of 7F",
     [] { return table_entry(table_entry(dos_mbr(), 0, 0x80, 0x06, 63, 4096), 3, 0x7F, 0, 0, 0); },
     {},
     Contents::unknown,
     "unknown"},
    {"no table: two entries share sectors",
     [] {
         // The first entry takes sectors 2048 to 6143, and the second starts at 6143. One shared
         // sector is enough to refuse the table; a start at 6144 would merely adjoin.
         return table_entry(table_entry(dos_mbr(), 0, 0, 0x83, 2048, 4096), 1, 0, 0x83, 6143, 10);
     },
     {},
     Contents::unknown,
     "unknown"},
    {"no table: an entry past 2^32 sectors",
     [] { return table_entry(dos_mbr(), 0, 0, 0x83, 0xFFFFFF00, 0x100 + 1); },
     {},
     Contents::unknown,
     "unknown"},
    {"no table: no entry used", dos_mbr, {}, Contents::unknown, "unknown"},
    {"no table: no 55 AA",
     [] {
         Bytes b = table_entry(dos_mbr(), 0, 0x80, 0x06, 63, 4096);
         b[510] = 0;
         return b;
     },
     {},
     Contents::unknown,
     "unknown"},
    {"sector 0 is the MBR, whatever it holds", [] { return fat_sector(Contents::fat32); }, DISK,
     Contents::mbr, "the MBR"},
    // zeros and unknown, and what a short span says.
    {"zeros, all that was read",
     [] { return Bytes(BOOT_RECORD_READ_SIZE); },
     {},
     Contents::zeros,
     "zeros"},
    {"a zero first sector before bytes of no format",
     [] { return at_offset(8192, 5000, "data"sv); },
     {},
     Contents::zeros,
     "zeros"},
    {"a zero first sector before a format",
     [] { return at_offset(4096, 4086, "SWAPSPACE2"sv); },
     {},
     Contents::linux_swap,
     "Linux swap"},
    {"unknown, with all 68 KiB read",
     [] { return at_offset(BOOT_RECORD_READ_SIZE, 0, "data"sv); },
     {},
     Contents::unknown,
     "unknown"},
    {"unknown, one sector (a file)",
     [] { return at_offset(512, 0, "data"sv); },
     {},
     Contents::unknown,
     "unknown"},
    {"unknown, cut by the partition's end", [] { return at_offset(8192, 0, "data"sv); }, CUT,
     Contents::unknown, "unknown (too few bytes read to tell)"},
    {"unknown, the partition ending after Btrfs's magic",
     [] { return at_offset(65536 + 72, 0, "data"sv); }, CUT, Contents::unknown, "unknown"},
    {"fewer bytes than a sector",
     [] { return at_offset(511, 3, "NTFS    "sv); },
     {},
     Contents::unknown,
     "unknown (too few bytes read to tell)"},
    {"an ext superblock cut short",
     [] {
         Bytes b = ext_bytes(0x3C, 0x42, 0x3);
         // The cut falls right before the incompat word at 0x60, so the features that tell ext2,
         // ext3 and ext4 apart cannot all be read, and the answer is taken from the zero first
         // sector.
         b.resize(1024 + 0x60);
         return b;
     },
     CUT, Contents::zeros, "zeros"},
};

// GoogleTest numbers these tests by their place in the array, so a case inserted in the middle
// renumbers those after it. The what text, shown on failure, identifies a case reliably.
INSTANTIATE_TEST_SUITE_P(Formats, ContentsTest, testing::ValuesIn(CONTENTS_CASES));

// A BPB that does not hold together is no FAT.
TEST(BootRecord, BrokenBpbIsNoFat)
{
    // Each entry spoils a single field of an otherwise valid FAT32 sector, so a failure points to
    // one check. With a volume of 1024 sectors, the 32 reserved and 2 * 1024 FAT sectors no longer
    // fit.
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
        Bytes b = fat_sector(Contents::fat32);
        make_bad(b);
        // The result is unknown and not an MBR because the partition table area is all zeros, and
        // a table with no used entry is not accepted.
        EXPECT_EQ(read_boot_record(b).contents, Contents::unknown);
    }
    Bytes jump = fat_sector(Contents::fat16);
    // E9 is followed by a 16-bit distance that fills bytes 1 and 2, so no NOP is expected in byte
    // 2 as it is after EB.
    put(jump, 0, "\xE9\x00\x01"sv); // a near jump counts too
    EXPECT_EQ(read_boot_record(jump).contents, Contents::fat16);
}

// Label and OEM text are the fields' raw bytes, never more.
TEST(BootRecord, TextFieldsStayInsideTheirFields)
{
    Bytes b = fat_sector(Contents::fat16);
    put(b, 3, "A\x1B[2JB  "sv);
    // The first 11 characters fill the label field at 43 to 53, and FAT16 runs on into the next
    // field. The label must end after the two exclamation marks and keep its control bytes, so
    // escaping them for display is left to whoever prints it.
    put(b, 43, "LBL\x07\x01XYZ\x7F!!FAT16   "sv);
    const BootRecord r = read_boot_record(b);
    EXPECT_EQ(r.bpb.oem, "A\x1B[2JB");
    EXPECT_EQ(r.bpb.label, "LBL\x07\x01XYZ\x7F!!");
    // A NUL ends the label early, and what follows it in the field is dropped. Trailing spaces are
    // padding, so a label made of spaces alone is empty.
    put(b, 43, "NAME\0JUNK  "sv);
    EXPECT_EQ(read_boot_record(b).bpb.label, "NAME");
    put(b, 43, "           "sv);
    EXPECT_EQ(read_boot_record(b).bpb.label, "");
}

// --- boot code

struct CodeCase {
    const char *what;
    std::function<Bytes()> bytes;
    SpanFacts facts;
    const char *text;
    // Whether the code boots the entry flagged active, as the DOS, Windows and plain syslinux MBRs
    // do. The boot flag check below uses this to decide if a missing active entry is a problem.
    bool starts_active;
    // The further sectors that the boot code goes on in, as text: "12" for NTLDR on FAT32, "1 to
    // 15" on NTFS. It is null where the code names none.
    const char *continues_in;
};

using BootCodeTest = testing::TestWithParam<CodeCase>;

TEST_P(BootCodeTest, Recognised)
{
    const CodeCase &c = GetParam();
    const Bytes bytes = c.bytes();
    const BootRecord r = read_boot_record(bytes, c.facts);
    EXPECT_EQ(boot_code_text(r.code), c.text) << c.what;
    EXPECT_EQ(r.code.starts_active, c.starts_active) << c.what;
    // EXPECT_STREQ treats a null pointer and an empty string as different. Mapping null to "" on
    // both sides makes them count as the same.
    EXPECT_STREQ(r.code.continues_in != nullptr ? r.code.continues_in : "",
                 c.continues_in != nullptr ? c.continues_in : "")
        << c.what;
}

// DISK marks the cases read as sector 0 of a disk, and most boot sector cases pass no facts. The
// distinction is tested both ways: NTLDR's name in an MBR and the DOS messages in a FAT sector
// both have to end as unknown boot code.
const CodeCase CODE_CASES[] = {
    {"Windows NT to XP", [] { return windows_mbr(0x12C, 0x144, 0x163); }, DISK,
     "the Windows MBR (NT to XP)", true, nullptr},
    {"Windows Vista and later", vista_mbr, DISK, "the Windows MBR (Vista or later)", true, nullptr},
    {"Windows messages not where the table says: DOS",
     [] {
         Bytes b = windows_mbr(0x12C, 0x144, 0x163);
         // The error message is at 0x144, so the right byte is 0x44. Being off by one rules out
         // Windows, and the three texts that remain make it DOS.
         b[0x1B6] = 0x45;
         return b;
     },
     DISK, "the DOS MBR", true, nullptr},
    {"DOS", dos_mbr, DISK, "the DOS MBR", true, nullptr},
    {"GRUB 2", [] { return grub2_mbr(2048, 0xFF); }, DISK,
     "GRUB 2 (boot.img), next stage at sector 2048", false, nullptr},
    {"GRUB 2 of a fixed drive", [] { return grub2_mbr(1, 0x81); }, DISK,
     "GRUB 2 (boot.img), next stage at sector 1 of drive 81", false, nullptr},
    {"GRUB 2 in a FAT32 boot sector",
     [] {
         Bytes b = grub2_mbr(123456789012, 0xFF);
         const Bytes bpb = fat_sector(Contents::fat32);
         // Lays the FAT32 BPB, bytes 3 to 89, over boot.img as an installation into a partition
         // does. GRUB's own fields start at 0x5A = 90 and stay whole. The sector number is above
         // 2^32, so it also shows that all 64 bits are read.
         std::copy(bpb.begin() + 3, bpb.begin() + 90, b.begin() + 3);
         return b;
     },
     {},
     "GRUB 2 (boot.img), next stage at sector 123456789012",
     false,
     nullptr},
    {"GRUB Legacy", grub_legacy_mbr, DISK, "GRUB Legacy (stage 1)", false, nullptr},
    {"GRUB 2's diskboot.img",
     diskboot,
     {},
     "GRUB 2 (diskboot.img, the first sector of core.img)",
     false,
     nullptr},
    {"FreeBSD boot0", [] { return boot0(0x1B2); }, DISK, "FreeBSD boot0", false, nullptr},
    {"FreeBSD boot0 with a volume serial", [] { return boot0(0x1AE); }, DISK, "FreeBSD boot0",
     false, nullptr},
    {"FreeBSD boot0's string out of place", [] { return boot0(0x1A0); }, DISK, "unknown boot code",
     false, nullptr},
    {"LILO", lilo, DISK, "LILO", false, nullptr},
    {"LILO in an ext boot block",
     [] {
         Bytes b = ext_bytes(0x3C, 0x42, 0x3);
         // ext leaves its first 1024 bytes to boot code. This sector has no 55 AA, so LILO must be
         // recognised without it.
         put(b, 0, "\xFA\xEB\x21\x01\xB5\x01LILO"sv);
         return b;
     },
     {},
     "LILO",
     false,
     nullptr},
    {"MS-DOS",
     [] { return vbr(fat_sector(Contents::fat16), 0x1E6, "IO      SYSMSDOS   SYS"sv); },
     {},
     "MS-DOS (IO.SYS)",
     false,
     nullptr},
    {"PC DOS",
     [] { return vbr(fat_sector(Contents::fat12), 0x1E6, "IBMBIO  COMIBMDOS  COM"sv); },
     {},
     "PC DOS (IBMBIO.COM)",
     false,
     nullptr},
    {"Windows 9x",
     [] { return vbr(fat_sector(Contents::fat32), 0x1D8, "IO      SYSMSDOS   SYSWINBOOT SYS"sv); },
     {},
     "Windows 9x (WINBOOT.SYS)",
     false,
     nullptr},
    {"NTLDR on FAT16",
     [] { return vbr(fat_sector(Contents::fat16), 0x1E7, "NTLDR      "sv); },
     {},
     "NTLDR (FAT)",
     false,
     nullptr},
    {"NTLDR on FAT32",
     [] { return vbr(fat_sector(Contents::fat32), 0x170, "NTLDR      "sv); },
     {},
     "NTLDR (FAT32)",
     false,
     "12"},
    {"BOOTMGR on FAT16",
     [] { return vbr(fat_sector(Contents::fat16), 0x1E7, "BOOTMGR    "sv); },
     {},
     "BOOTMGR (FAT)",
     false,
     nullptr},
    {"BOOTMGR on FAT32",
     [] { return vbr(fat_sector(Contents::fat32), 0x1A0, "BOOTMGR    "sv); },
     {},
     "BOOTMGR (FAT32)",
     false,
     "12"},
    {"NTLDR on NTFS",
     [] { return vbr(ntfs_sector(), 0x183, "A disk read error occurred\0NTLDR is missing\0"sv); },
     {},
     "NTLDR (NTFS)",
     false,
     "1 to 15"},
    {"BOOTMGR on NTFS",
     [] { return vbr(ntfs_sector(), 0x180, "A disk read error occurred\0BOOTMGR is missing\0"sv); },
     {},
     "BOOTMGR (NTFS)",
     false,
     "1 to 15"},
    {"BOOTMGR on exFAT",
     [] { return vbr(exfat_sector(), 0x1A0, "\r\nRemove disks or other media.\xFF"sv); },
     {},
     "BOOTMGR (exFAT)",
     false,
     nullptr},
    {"FreeDOS",
     [] {
         Bytes b = vbr(fat_sector(Contents::fat32), 0x1B0, "Loading FreeDOS \0"sv);
         put(b, 0x1F1, "KERNEL  SYS"sv);
         return b;
     },
     {},
     "FreeDOS",
     false,
     nullptr},
    // A text in the BPB is no code: the label field is not looked in.
    {"a text in the BPB, not the code",
     [] {
         Bytes b = fat_sector(Contents::fat16);
         put(b, 43, "NTLDR      "sv);
         // Some code has to be present, or the answer would be that there is none. With it, the
         // case shows that NTLDR in the label field does not count as a find.
         put(b, 0x100, "\xCD\x18"sv);
         return b;
     },
     {},
     "unknown boot code",
     false,
     nullptr},
    {"a boot sector's texts in an MBR", [] { return vbr(signed_sector(), 0x100, "NTLDR      "sv); },
     DISK, "unknown boot code", false, nullptr},
    {"an MBR's code in a boot sector",
     [] {
         Bytes b = fat_sector(Contents::fat32);
         put(b, 0x100,
             "Invalid partition table\0Error loading operating system\0"
             "Missing operating system\0"sv);
         return b;
     },
     {},
     "unknown boot code",
     false,
     nullptr},
    {"no code", signed_sector, DISK, "none (zeros)", false, nullptr},
    {"no code after a BPB",
     [] { return fat_sector(Contents::fat32); },
     {},
     "none (zeros)",
     false,
     nullptr},
    {"a format with no boot code",
     [] { return at_offset(512, 0, "XFSB"sv); },
     {},
     "none (not a boot sector)",
     false,
     nullptr},
    {"syslinux mbr.bin", [] { return syslinux_mbr("\x52\x52"sv); }, DISK, "syslinux (mbr.bin)",
     true, nullptr},
    {"syslinux mbr_c.bin", [] { return syslinux_mbr(CTRL_THEN_80); }, DISK, "syslinux (mbr_c.bin)",
     true, nullptr},
    {"syslinux mbr_f.bin", [] { return syslinux_mbr(DRIVE_80); }, DISK, "syslinux (mbr_f.bin)",
     true, nullptr},
    {"isohybrid's isohdpfx.bin", [] { return syslinux_mbr("\x52\x52"sv, true); }, DISK,
     "syslinux isohybrid (isohdpfx.bin)", false, nullptr},
    {"isohybrid's isohdpfx_f.bin", [] { return syslinux_mbr(DRIVE_80, true); }, DISK,
     "syslinux isohybrid (isohdpfx_f.bin)", false, nullptr},
    {"isohybrid's isohdppx_c.bin", [] { return syslinux_mbr(CTRL_THEN_80, true, true); }, DISK,
     "syslinux isohybrid (isohdppx_c.bin)", false, nullptr},
    {"isohybrid's MBR in front of ISO 9660",
     [] {
         Bytes b = iso9660();
         const Bytes mbr = table_entry(syslinux_mbr("\x52\x52"sv, true), 0, 0x80, 0x17, 0, 2048);
         // The contents are ISO 9660, yet the boot code in sector 0 must still be named, so
         // looking for code cannot depend on the contents being an MBR.
         std::copy(mbr.begin(), mbr.end(), b.begin());
         return b;
     },
     {},
     "syslinux isohybrid (isohdpfx.bin)",
     false,
     nullptr},
    {"install-mbr booting the active entry", [] { return install_mbr(7); }, DISK,
     "install-mbr (the mbr package)", true, nullptr},
    {"install-mbr booting partition 3", [] { return install_mbr(2); }, DISK,
     "install-mbr (the mbr package), booting partition 3", false, nullptr},
    {"install-mbr booting the floppy", [] { return install_mbr(4); }, DISK,
     "install-mbr (the mbr package)", false, nullptr},
    {"syslinux's FAT boot sector without a BPB (GeoDspMS)",
     [] {
         Bytes b = signed_sector();
         // The sector has the jump and OEM text of a FAT32 boot sector but a BPB of zeros, so the
         // name has to come from the OEM text and the message and not from a recognised FAT.
         put(b, 0, "\xEB\x58\x90SYSLINUX"sv);
         put(b, 0x1DA, "Boot error\r\n"sv);
         return b;
     },
     DISK, "syslinux (FAT boot sector)", false, nullptr},
    {"a format of zeros",
     [] { return Bytes(BOOT_RECORD_READ_SIZE); },
     {},
     "none (zeros)",
     false,
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Code, BootCodeTest, testing::ValuesIn(CODE_CASES));

TEST(BootCode, AltmbrBootsThePartitionOfByte439)
{
    Bytes b = signed_sector();
    // Unlike mbr.bin, this variant has no message about multiple active partitions, since it boots
    // a fixed partition and does not look for the active one.
    put(b, 0x50, "Missing operating system.\r\n\0"sv);
    put(b, 0x150, "Operating system load error.\r\n\0"sv);
    b[439] = 6;
    const BootCode code = read_boot_record(b, DISK).code;
    EXPECT_EQ(code.id, BootCodeId::syslinux_alt);
    EXPECT_EQ(boot_code_text(code), "syslinux (altmbr.bin), booting partition 6");
    // Zero names no partition, so the text drops the "booting partition" part and does not print a
    // 0.
    b[439] = 0;
    EXPECT_EQ(boot_code_text(read_boot_record(b, DISK).code), "syslinux (altmbr.bin)");
}

// What 512 bytes alone show, for the lines of saves and writes.
TEST(BootRecord, SectorHoldsTheFormatOrItsCode)
{
    EXPECT_EQ(sector_holds_text(read_boot_record(sector())), "zeros");
    // A valid table without any code. It is read twice, once with its place in the chain and once
    // without, to show both wordings.
    const Bytes one_entry = table_entry(signed_sector(), 0, 0, 0x83, 63, 9);
    EXPECT_EQ(sector_holds_text(read_boot_record(one_entry, {.place = Place::ebr})),
              "an extended boot record");
    // The same bytes away from the chain: an MBR, told by its code.
    EXPECT_EQ(sector_holds_text(read_boot_record(one_entry)), "no boot code (zeros)");
    EXPECT_EQ(sector_holds_text(read_boot_record(at_offset(512, 0, "XFSB"sv))), "XFS");
    EXPECT_EQ(sector_holds_text(read_boot_record(at_offset(512, 0, "LUKS\xBA\xBE\x00\x02"sv))),
              "LUKS2");
    // Neither a format nor a signature, just two bytes that are not zero. That is enough to be
    // told apart from empty code.
    EXPECT_EQ(sector_holds_text(read_boot_record(at_offset(512, 100, "\xCD\x18"sv))),
              "no known boot code");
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
    // The distance is now 10240 - 8191 = 2049, one more than the stored 2048. The next line puts
    // the EBR behind the partition, where there is no distance to match.
    EXPECT_EQ(check_hidden_sectors(fat, 10240, 8191), HiddenCheck::differs);
    EXPECT_EQ(check_hidden_sectors(fat, 1024, 8192), HiddenCheck::differs);
    EXPECT_EQ(check_hidden_sectors(read_boot_record(ntfs_sector()), 63), HiddenCheck::matches);
    // exFAT stores a partition offset of its own, but it is not the hidden sectors field, so this
    // check does not apply to it.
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
        // The byte in which the backup is made to differ. 0x25 (37) follows the drive number on
        // FAT12/16 and 0x41 (65) does so on FAT32, so each is ignored on its own layout and counts
        // on the other. For exFAT the bytes next to the ignored ones, 105 and 113, mark the
        // limits.
        std::size_t changed;
        BackupCheck want;
    };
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
        // Compares equal copies first, so that a difference found after the next line can come
        // from nothing but the flipped bit.
        EXPECT_EQ(check_backup(r, primary, backup), BackupCheck::same) << c.what;
        backup[c.changed] ^= 0x01;
        EXPECT_EQ(check_backup(r, primary, backup), c.want) << c.what;
        if (r.contents == Contents::exfat) {
            EXPECT_EQ(exfat_differs_beyond_volatile(primary, backup),
                      c.want == BackupCheck::differs)
                << c.what;
        }
        // One byte short of a sector: too little to compare, which must be reported as such and
        // not as a difference.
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
    // The place counts in the file system's own sectors, so the same sector 6 moves from byte 3072
    // to byte 24576.
    put_le(big, 11, 4096, 2);
    const std::optional<BackupPlace> big_sectors = backup_place(read_boot_record(big));
    ASSERT_TRUE(big_sectors);
    EXPECT_EQ(big_sectors->byte_offset, 6u * 4096);

    const std::optional<BackupPlace> ntfs = backup_place(read_boot_record(ntfs_sector()));
    ASSERT_TRUE(ntfs);
    EXPECT_EQ(ntfs->byte_offset, 409599u * 512);
    EXPECT_EQ(ntfs->fs_sector, 409599u);

    Bytes exfat4k = exfat_sector();
    exfat4k[108] = 12;
    const std::optional<BackupPlace> exfat = backup_place(read_boot_record(exfat4k));
    ASSERT_TRUE(exfat);
    EXPECT_EQ(exfat->byte_offset, 12u * 4096);
    EXPECT_EQ(exfat->fs_sector, 12u);
    EXPECT_EQ(exfat->sector_size, 4096u);

    Bytes no_backup = fat_sector(Contents::fat32);
    // 0xFFFF in this field means that the volume has no backup boot sector. Multiplying it out
    // would give a place that holds something else.
    put_le(no_backup, 50, 0xFFFF, 2);
    EXPECT_FALSE(backup_place(read_boot_record(no_backup)));
    EXPECT_FALSE(backup_place(read_boot_record(fat_sector(Contents::fat16))));
    // A total that would take the place past 64 bits is none.
    Bytes huge = ntfs_sector();
    // The total is 2^56 - 1. Times 512 that is almost 2^65, which would wrap around in 64 bits and
    // point at a wrong but plausible place.
    put_le(huge, 40, UINT64_MAX / 256, 8);
    EXPECT_FALSE(backup_place(read_boot_record(huge)));
}

TEST(BootChecks, GrubNextStage)
{
    const BootCode code = read_boot_record(grub2_mbr(2048, 0xFF), DISK).code;
    // Sectors count from 0, so a disk of 2048 sectors ends at 2047 and sector 2048 is past it.
    // With 2049 sectors it is the last one, and its content decides.
    EXPECT_EQ(check_next_stage(code, 2048, {}), NextStageCheck::past_end);
    EXPECT_EQ(check_next_stage(code, 2049, sector()), NextStageCheck::not_diskboot);
    EXPECT_EQ(check_next_stage(code, 2049, {}), NextStageCheck::not_diskboot);
    // Another boot.img is GRUB too, but it is not the first sector of core.img, so it does not
    // pass as the next stage.
    EXPECT_EQ(check_next_stage(code, 2049, grub2_mbr(1, 0xFF)), NextStageCheck::not_diskboot);
    EXPECT_EQ(check_next_stage(code, 2049, diskboot()), NextStageCheck::ok);
    EXPECT_EQ(check_next_stage(read_boot_record(dos_mbr(), DISK).code, 1, {}),
              NextStageCheck::not_applicable);
    EXPECT_TRUE(is_grub_diskboot(diskboot()));
    const Bytes core = diskboot();
    // The texts end at 313, so 300 bytes cut them in the middle. A sector that is not whole is no
    // match.
    EXPECT_FALSE(is_grub_diskboot(std::span(core).first(300)));
}

TEST(BootChecks, ActiveEntriesAndBootFlags)
{
    struct Case {
        Bytes mbr;
        unsigned active;
        // One bit for each entry whose flag is neither 00 nor 80: entry 1 gives 2, entry 2 gives
        // 4, entry 3 gives 8. An unused entry counts too, as the row with flag 81 and type 0
        // shows.
        std::uint8_t odd;
        // True where the code starts the active entry and there is not exactly one. Odd flags are
        // reported apart from this: one active entry beside an 81 is no problem here.
        bool problem;
    };
    const Bytes dos = dos_mbr();
    const Bytes grub = grub2_mbr(1, 0xFF);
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
                                                 read_boot_record(c.mbr, DISK).code);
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
    // Turns the optional range into a pair that EXPECT_EQ can compare, with {0, 0} for none. Both
    // ends are inside the range: 61, 89 and 83 are the last bytes before the targets of the jumps,
    // 62, 90 and 84.
    const auto range = [](BootSectorKind k) {
        const std::optional<ByteRange> r = kept_bpb_range(k);
        return r ? std::pair{r->first, r->last} : std::pair<std::size_t, std::size_t>{0, 0};
    };
    EXPECT_EQ(range(BootSectorKind::fat12_16), (std::pair<std::size_t, std::size_t>{3, 61}));
    EXPECT_EQ(range(BootSectorKind::fat32), (std::pair<std::size_t, std::size_t>{3, 89}));
    EXPECT_EQ(range(BootSectorKind::ntfs), (std::pair<std::size_t, std::size_t>{3, 83}));
    EXPECT_FALSE(kept_bpb_range(BootSectorKind::none));
}

// Where a kind's own structures lie against the 512 bytes a write puts at
// the start of a sector of each size.
TEST(BootSectors, WhatIsNeverOverwrittenBySectorSize)
{
    struct Case {
        Contents contents;
        // For the kinds that leave no room for boot code, the sector is protected if the structure
        // begins inside it. F2FS at 1024 is outside a 512-byte sector but inside one of 4096. ext4
        // also starts at 1024 and still allows the write, because its boot block is free.
        std::size_t format_at;
        bool at_512;
        bool at_4096;
    };
    const Case cases[] = {
        {Contents::mbr, 0, true, true},
        {Contents::xfs, 0, true, true},
        {Contents::linux_swap, 0, true, true},
        {Contents::squashfs, 0, true, true},
        {Contents::linux_raid_1_1, 0, true, true},
        {Contents::linux_raid_1_2, 4096, false, false},
        {Contents::bcache, 4096, false, false},
        {Contents::f2fs, 1024, false, true},
        {Contents::minix_v3, 1024, false, true},
        {Contents::hfs, 1024, false, true},
        {Contents::hfsplus, 1024, false, true},
        {Contents::nilfs2, 1024, false, true},
        {Contents::lvm2, 512, false, true},
        {Contents::lvm2, 0, true, true}, // a label in the first sector itself
        {Contents::ext4, 1024, false, false},
        {Contents::iso9660, 32768, false, false},
        {Contents::reiserfs, 65536, false, false},
        {Contents::fat32, 0, false, false},
        {Contents::zeros, 0, false, false},
        {Contents::unknown, 0, false, false},
    };
    for (const Case &c : cases) {
        // Only the kind and the place are set by hand, so the answer has to follow from these two
        // and the sector size.
        BootRecord record;
        record.contents = c.contents;
        record.format_at = c.format_at;
        EXPECT_EQ(never_overwritten(record, 512), c.at_512) << contents_id(c.contents);
        EXPECT_EQ(never_overwritten(record, 4096), c.at_4096) << contents_id(c.contents);
    }
}

// A lost boot sector whose file system keeps a valid copy: FAT32's sector 6
// and exFAT's 12 in the copy's own sector size, NTFS's where its total
// puts it in the partition's last sector.
TEST(BootSectors, IntactBackupCopyOfALostBootSector)
{
    // Gives the sector of the copy found, or -1 for none, which is why the result is signed. start
    // holds the partition's first bytes, last its last sector, and sectors counts in units of
    // sector_size.
    const auto place = [](const Bytes &start, const Bytes &last, std::uint64_t sectors,
                          std::uint32_t sector_size = 512) -> long long {
        const std::optional<IntactCopy> copy = intact_backup_copy(
            {.start = start, .last_sector = last, .sectors = sectors, .sector_size = sector_size});
        return copy ? static_cast<long long>(copy->fs_sector) : -1;
    };
    // A partition start whose first sector is zero, that is lost, with a copy further on. The
    // default 8192 bytes reach past sector 12 of 512 bytes, which ends at 6656.
    const auto with_copy = [](const Bytes &copy, std::size_t at, std::size_t size = 8192) {
        Bytes b(size);
        std::copy(copy.begin(), copy.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    const Bytes fat32 = fat_sector(Contents::fat32); // 1048576 sectors, backup at 6
    EXPECT_EQ(place(with_copy(fat32, 6 * 512), {}, 1048576), 6);
    // The buffer is a temporary, yet copy->record is used after it is gone, so the record returned
    // must not refer to it.
    const std::optional<IntactCopy> copy = intact_backup_copy({.start = with_copy(fat32, 6 * 512),
                                                               .last_sector = {},
                                                               .sectors = 1048576,
                                                               .sector_size = 512});
    ASSERT_TRUE(copy);
    EXPECT_EQ(
        contents_text(copy->record),
        "FAT32, volume serial 1A2B-3C4D, label NO NAME, 1048576 sectors, hidden sectors 2048");
    // An unknown first sector counts as lost; a known one does not.
    Bytes unknown_first = with_copy(fat32, 6 * 512);
    // Spoils the jump, so the first sector is no longer a FAT and matches nothing else. Just
    // below, an intact first sector suppresses the search even though the copy is valid.
    unknown_first[0] = 0xCC;
    EXPECT_EQ(place(unknown_first, {}, 1048576), 6);
    Bytes both = with_copy(fat32, 6 * 512);
    std::copy(fat32.begin(), fat32.end(), both.begin());
    EXPECT_EQ(place(both, {}, 1048576), -1);
    // A copy that claims more than the partition, or lacks 55 AA, is no copy.
    EXPECT_EQ(place(with_copy(fat32, 6 * 512), {}, 1048575), -1);
    Bytes unsigned_copy = fat32;
    unsigned_copy[511] = 0;
    EXPECT_EQ(place(with_copy(unsigned_copy, 6 * 512), {}, 1048576), -1);
    // A copy at sector 6 of another sector size than its own.
    EXPECT_EQ(place(with_copy(fat32, 6 * 4096, 32768), {}, 1048576), -1);
    Bytes fat32_4k = fat32;
    put_le(fat32_4k, 11, 4096, 2);
    // The file system counts 1048576 sectors of 4096 bytes, so the partition needs eight times as
    // many of 512. The copy lies at byte 24576 and is still called sector 6.
    EXPECT_EQ(place(with_copy(fat32_4k, 6 * 4096, 32768), {}, 1048576 * 8), 6);

    const Bytes exfat = exfat_sector(); // 65536 sectors of 512
    EXPECT_EQ(place(with_copy(exfat, 12 * 512), {}, 65536), 12);
    EXPECT_EQ(place(with_copy(exfat, 12 * 512), {}, 65535), -1);

    const Bytes ntfs = ntfs_sector(); // 409599 sectors: the copy in the 409600th
    EXPECT_EQ(place(Bytes(8192), ntfs, 409600), 409599);
    EXPECT_EQ(place(Bytes(8192), ntfs, 409601), -1); // not at the partition's end
    EXPECT_EQ(place(Bytes(8192), {}, 409600), -1);   // the last sector not read
    // A 4096-byte last sector holds the 512-byte copy in its last 512 bytes.
    EXPECT_EQ(place(Bytes(8192), with_copy(ntfs, 3584, 4096), 51200, 4096), 409599);
}

TEST(Md5, DigestsOfTheRfcSuite)
{
    const auto hex = [](std::string_view text) {
        const Md5Digest d = md5({reinterpret_cast<const std::uint8_t *>(text.data()), text.size()});
        std::string out;
        // Two hex digits and the NUL that snprintf adds.
        char two[3];
        for (std::uint8_t b : d) {
            std::snprintf(two, sizeof two, "%02x", b);
            out += two;
        }
        return out;
    };
    EXPECT_EQ(hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // 80 bytes: the padding takes a second block.
    EXPECT_EQ(hex("1234567890123456789012345678901234567890123456789012345678901234567890123456"
                  "7890"),
              "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(BootSectors, BpbDifferenceInSerialAndSize)
{
    const BootRecord a = read_boot_record(fat_sector(Contents::fat32));
    Bytes other = fat_sector(Contents::fat32);
    // The serial is at 64 + 3 = 67, and only its lowest byte changes, from 4D to 4E. It is put
    // back before the size is changed, so that each comparison has one difference.
    put_le(other, 67, 0x1A2B3C4E, 4);
    const BpbDifference serial = bpb_difference(a.bpb, read_boot_record(other).bpb);
    EXPECT_TRUE(serial.serial);
    EXPECT_FALSE(serial.total_sectors);
    put_le(other, 67, 0x1A2B3C4D, 4);
    put_le(other, 32, 1048575, 4);
    const BpbDifference size = bpb_difference(a.bpb, read_boot_record(other).bpb);
    EXPECT_FALSE(size.serial);
    EXPECT_TRUE(size.total_sectors);
    // NTFS's serial is 64 bits: the high half counts.
    Bytes ntfs = ntfs_sector();
    // Byte 79 is the top byte of the serial, which starts at 72 and is little-endian. A comparison
    // of the low 32 bits would miss it.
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
    for (const BootCodeId id : every_boot_code()) {
        // These three are answers about missing or unrecognised code and not boot programs with a
        // name of their own, so the check for a distinct text does not suit them.
        if (id == BootCodeId::unknown || id == BootCodeId::zeros || id == BootCodeId::not_boot_code)
            continue;
        BootCode code;
        code.id = id;
        EXPECT_NE(boot_code_text(code), "unknown boot code") << boot_code_id(id);
    }
}

// The closed lists: every value once, in enum order, each with its own
// kebab-case id and a short name.
TEST(BootRecord, IdsAreAClosedListOfKebabCaseNames)
{
    const auto kebab = [](std::string_view id) {
        return !id.empty() && id.front() != '-' && id.back() != '-' &&
               id.find("--") == std::string_view::npos &&
               std::all_of(id.begin(), id.end(), [](char c) {
                   return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
               });
    };
    std::set<std::string> seen;
    for (std::size_t i = 0; i < every_contents().size(); ++i) {
        const Contents c = every_contents()[i];
        // Ties the position in the list to the enum's value, so a value inserted into one but not
        // at the same place in the other is caught here.
        EXPECT_EQ(static_cast<std::size_t>(c), i);
        EXPECT_TRUE(kebab(contents_id(c))) << contents_id(c);
        EXPECT_TRUE(seen.insert(contents_id(c)).second) << contents_id(c);
        EXPECT_STRNE(contents_short_name(c), "");
    }
    // An id has to be unique within its own list, so contents and boot code may share one.
    seen.clear();
    for (std::size_t i = 0; i < every_boot_code().size(); ++i) {
        const BootCodeId id = every_boot_code()[i];
        EXPECT_EQ(static_cast<std::size_t>(id), i);
        EXPECT_TRUE(kebab(boot_code_id(id))) << boot_code_id(id);
        EXPECT_TRUE(seen.insert(boot_code_id(id)).second) << boot_code_id(id);
    }
    EXPECT_STREQ(contents_id(Contents::linux_swap), "linux-swap");
    EXPECT_STREQ(boot_code_id(BootCodeId::grub2), "grub2-boot-img");
    EXPECT_STREQ(boot_code_id(BootCodeId::zeros), "none-zeros");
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
        [] { return f2fs(0xBFC); },
        [] { return minix(2); },
        [] { return iso9660(true); },
        [] { return udf(4096, true); },
        [] { return hfs(true); },
        hfsplus,
        [] { return jfs(); },
        [] { return reiserfs(65536, "ReIsEr2Fs"sv); },
        [] { return nilfs2(); },
        [] { return bcache(); },
        [] { return lvm2(3); },
        [] { return md(4096, 8); },
        [] { return install_mbr(7); },
    };
    for (const auto &make : formats) {
        const Bytes whole = make();
        // Tries each length up to 4200, which covers the fixtures of 4096 bytes and less in full.
        // Beyond that it takes steps of 509 to save time; as this is not a divisor of 512, the
        // cuts fall at changing places within a sector.
        for (std::size_t size = 0; size <= whole.size(); size += size < 4200 ? 1 : 509) {
            // A fresh copy of the exact length, and not a span over whole: behind a span the
            // remaining bytes would still be valid memory, and reading too far would go unnoticed.
            const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
            const BootRecord r = read_boot_record(cut);
            // Below one sector nothing may be recognised, and the record must say that it was cut.
            // Longer cuts are read and described without checking the answer, since it depends on
            // where each format keeps its fields.
            if (size < SAVED_SECTOR_SIZE) {
                EXPECT_EQ(r.contents, Contents::unknown);
                EXPECT_TRUE(r.cut_short);
            }
            (void)contents_text(r);
            (void)sector_holds_text(r);
        }
    }
}
