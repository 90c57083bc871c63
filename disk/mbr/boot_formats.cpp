// The one table of formats: each row a kind's magic at its place in the
// span and the check of the fields around it, in the order they are tried
// (the order blkid settles overlaps in: a UDF bridge is UDF, an ISO image
// with an MBR in front is ISO 9660). Offsets are the formats' published
// layouts; every read stays inside the span.
#include "mbr/boot_formats.h"

#include "mbr/byte_match.h"
#include "mbr/md5.h"
#include "mbr/text.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

using namespace std::string_view_literals;

namespace
{

using Bytes = std::span<const std::uint8_t>;

// FAT's BPB (the DOS 3.31 part, shared by FAT12/16/32).
constexpr std::size_t BPB_OEM = 3;
constexpr std::size_t BPB_OEM_SIZE = 8;
constexpr std::size_t BPB_BYTES_PER_SECTOR = 11;
constexpr std::size_t BPB_SECTORS_PER_CLUSTER = 13;
constexpr std::size_t BPB_RESERVED = 14;
constexpr std::size_t BPB_FATS = 16;
constexpr std::size_t BPB_ROOT_ENTRIES = 17;
constexpr std::size_t BPB_TOTAL16 = 19;
constexpr std::size_t BPB_MEDIA = 21;
constexpr std::size_t BPB_FAT_SIZE16 = 22;
constexpr std::size_t BPB_HIDDEN = 28;
constexpr std::size_t BPB_TOTAL32 = 32;
constexpr std::size_t BPB_FAT_SIZE32 = 36;
constexpr std::size_t BPB_BACKUP_SECTOR = 50;
// The extended BPB: at 36 on FAT12/16, at 64 on FAT32.
constexpr std::size_t EBPB_FAT16 = 36;
constexpr std::size_t EBPB_FAT32 = 64;
constexpr std::size_t EBPB_SIGNATURE = 2;
constexpr std::size_t EBPB_SERIAL = 3;
constexpr std::size_t EBPB_LABEL = 7;
constexpr std::size_t LABEL_SIZE = 11;
constexpr std::uint8_t EBPB_WITH_LABEL = 0x29;
constexpr std::uint8_t EBPB_SERIAL_ONLY = 0x28;
// Cluster counts below which Microsoft's rule takes FAT12, FAT16.
constexpr std::uint64_t FAT12_CLUSTERS = 4085;

constexpr std::size_t NTFS_TOTAL = 40;
constexpr std::size_t NTFS_SERIAL = 72;

constexpr std::size_t EXFAT_MUST_BE_ZERO = 11; // through byte 63
constexpr std::size_t EXFAT_PARTITION_OFFSET = 64;
constexpr std::size_t EXFAT_VOLUME_LENGTH = 72;
constexpr std::size_t EXFAT_SERIAL = 100;
constexpr std::size_t EXFAT_SECTOR_SHIFT = 108;

constexpr std::size_t SUPERBLOCK_1K = 1024; // ext, f2fs, Minix, HFS, HFS+, NILFS2
constexpr std::size_t EXT_MAGIC = 0x38;
constexpr std::size_t EXT_LOG_BLOCK_SIZE = 0x18;
constexpr std::size_t EXT_COMPAT = 0x5C;
constexpr std::size_t EXT_INCOMPAT = 0x60;
constexpr std::size_t EXT_RO_COMPAT = 0x64;
constexpr std::size_t EXT_UUID = 0x68;
constexpr std::size_t EXT_LABEL = 0x78;
constexpr std::uint32_t EXT_HAS_JOURNAL = 0x4;
// What ext3 knows; a feature beyond these takes ext4 (as libblkid sees it).
constexpr std::uint32_t EXT3_INCOMPAT = 0x2 | 0x4 | 0x10; // filetype, recover, meta_bg
constexpr std::uint32_t EXT3_RO_COMPAT = 0x1 | 0x2 | 0x4; // sparse_super, large_file, btree_dir

constexpr std::size_t SWAP_SIGNATURE = 4086; // the end of a 4 KiB page, less 10
constexpr std::size_t SWAP_UUID = 1036;
constexpr std::size_t SWAP_LABEL = 1052;
constexpr std::size_t BTRFS_SUPERBLOCK = 65536;
constexpr std::string_view MD_MAGIC = "\xFC\x4E\x2B\xA9"sv; // 0xA92B4EFC
constexpr std::size_t MD_ROLES = 256;                       // the roles follow the superblock
constexpr std::string_view BCACHE_MAGIC =
    "\xC6\x85\x73\xF6\x4E\x1A\x45\xCA\x82\x65\xF5\x7F\x48\xBA\x6D\x81"sv;
constexpr std::size_t ISO_DESCRIPTORS = 32768; // sector 16 of 2048 bytes
constexpr std::size_t ISO_SECTOR = 2048;
// YYYYMMDDHHMMSSCC as blkid shows it: YYYY-MM-DD-HH-MM-SS-CC.
constexpr std::size_t ISO_DATE_DASHES[] = {14, 12, 10, 8, 6, 4};

bool fits(Bytes b, std::size_t at, std::size_t size)
{
    return at <= b.size() && size <= b.size() - at;
}

std::uint16_t be16(Bytes b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

std::uint32_t be32(Bytes b, std::size_t at)
{
    return static_cast<std::uint32_t>(be16(b, at)) << 16 | be16(b, at + 2);
}

bool is_power_of_two(std::uint32_t n)
{
    return n != 0 && (n & (n - 1)) == 0;
}

bool good_sector_size(std::uint32_t n)
{
    return n >= 512 && n <= 4096 && is_power_of_two(n);
}

// A text field as raw bytes: up to its first NUL, trailing blanks off.
std::string field_text(Bytes bytes, std::size_t at, std::size_t size)
{
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(at);
    auto last = std::find(first, first + static_cast<std::ptrdiff_t>(size), 0);
    while (last != first && *(last - 1) == ' ')
        --last;
    return {first, last};
}

// UTF-16 text of units code units at at, trailing blanks off.
std::string utf16_field(Bytes b, std::size_t at, std::size_t units, bool big_endian)
{
    std::vector<std::uint16_t> text(units);
    for (std::size_t i = 0; i < units; ++i)
        text[i] = big_endian ? be16(b, at + 2 * i) : le16(b, at + 2 * i);
    std::string out = utf16_text(text);
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// 16 bytes as 8-4-4-4-12 lower-case hex digits; empty when all are zero.
std::string uuid_text(Bytes b)
{
    if (all_zero(b.first(16)))
        return {};
    std::string out;
    char hex[3];
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        std::snprintf(hex, sizeof hex, "%02x", b[i]);
        out += hex;
    }
    return out;
}

std::string uuid_at(Bytes b, std::size_t at)
{
    return uuid_text(b.subspan(at, 16));
}

// The UUID at `uuid` as the serial and the text of `size` bytes at `label`
// as the label, as most superblocks keep them.
void uuid_and_label(Bytes b, std::size_t uuid, std::size_t label, std::size_t size, BootRecord &r)
{
    r.serial = uuid_at(b, uuid);
    r.label = field_text(b, label, size);
}

// The serial of a FAT or exFAT volume (1A2B-3C4D), of NTFS (16 digits).
std::string bpb_serial(std::uint64_t serial, bool ntfs)
{
    char text[24];
    if (ntfs)
        std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(serial));
    else
        std::snprintf(text, sizeof text, "%04X-%04X", static_cast<unsigned>(serial >> 16 & 0xFFFF),
                      static_cast<unsigned>(serial & 0xFFFF));
    return text;
}

// The CRC-32 of the kernel's crc32_le, LVM2 and f2fs: no inversion before
// or after, the seed as the running value.
std::uint32_t crc32_seeded(std::uint32_t seed, Bytes bytes)
{
    return ~static_cast<std::uint32_t>(
        crc32(~seed & 0xFFFFFFFFu, bytes.data(), static_cast<uInt>(bytes.size())));
}

// A row's structure starts at base; its magic at base + at.
struct Row;
using Check = bool (*)(Bytes, const Row &, BootRecord &);
struct Row {
    Contents contents;
    std::size_t base;
    std::size_t at;
    std::string_view magic;
    Check check;
};

// --- the BPB formats

bool fat(Bytes s, const Row & /*row*/, BootRecord &r)
{
    const bool jump = (s[0] == 0xEB && s[2] == 0x90) || s[0] == 0xE9;
    const std::uint32_t bps = le16(s, BPB_BYTES_PER_SECTOR);
    const std::uint32_t spc = s[BPB_SECTORS_PER_CLUSTER];
    const std::uint32_t reserved = le16(s, BPB_RESERVED);
    const std::uint32_t fats = s[BPB_FATS];
    const std::uint8_t media = s[BPB_MEDIA];
    if (!jump || !good_sector_size(bps) || !is_power_of_two(spc) || spc > 128 || reserved == 0 ||
        fats == 0 || (media != 0xF0 && media < 0xF8))
        return false;
    const std::uint32_t fat_size16 = le16(s, BPB_FAT_SIZE16);
    const std::uint64_t fat_size = fat_size16 != 0 ? fat_size16 : le32(s, BPB_FAT_SIZE32);
    const std::uint16_t total16 = le16(s, BPB_TOTAL16);
    const std::uint64_t total = total16 != 0 ? total16 : le32(s, BPB_TOTAL32);
    const std::uint64_t root_sectors =
        (std::uint64_t{le16(s, BPB_ROOT_ENTRIES)} * 32 + bps - 1) / bps;
    const std::uint64_t meta = reserved + fats * fat_size + root_sectors;
    if (fat_size == 0 || meta >= total)
        return false;
    // The layout decides FAT32, as Linux takes it; the cluster count FAT12.
    std::size_t ebpb = EBPB_FAT16;
    if (fat_size16 == 0) {
        r.contents = Contents::fat32;
        ebpb = EBPB_FAT32;
        r.bpb.fat32_backup_sector = le16(s, BPB_BACKUP_SECTOR);
    } else {
        r.contents = (total - meta) / spc < FAT12_CLUSTERS ? Contents::fat12 : Contents::fat16;
    }
    r.bpb.bytes_per_sector = bps;
    r.bpb.total_sectors = total;
    r.bpb.hidden_sectors = le32(s, BPB_HIDDEN);
    r.bpb.oem = field_text(s, BPB_OEM, BPB_OEM_SIZE);
    const std::uint8_t signature = s[ebpb + EBPB_SIGNATURE];
    if (signature == EBPB_WITH_LABEL || signature == EBPB_SERIAL_ONLY) {
        r.bpb.has_serial = true;
        r.bpb.serial = le32(s, ebpb + EBPB_SERIAL);
        r.serial = bpb_serial(r.bpb.serial, false);
    }
    if (signature == EBPB_WITH_LABEL)
        r.bpb.label = field_text(s, ebpb + EBPB_LABEL, LABEL_SIZE);
    r.label = r.bpb.label;
    return true;
}

bool ntfs(Bytes s, const Row & /*row*/, BootRecord &r)
{
    const std::uint32_t bps = le16(s, BPB_BYTES_PER_SECTOR);
    const std::uint64_t total = le64(s, NTFS_TOTAL);
    if (!good_sector_size(bps) || total == 0)
        return false;
    r.bpb.bytes_per_sector = bps;
    r.bpb.total_sectors = total;
    r.bpb.hidden_sectors = le32(s, BPB_HIDDEN);
    r.bpb.has_serial = true;
    r.bpb.serial = le64(s, NTFS_SERIAL);
    r.bpb.oem = field_text(s, BPB_OEM, BPB_OEM_SIZE);
    r.serial = bpb_serial(r.bpb.serial, true);
    return true;
}

bool exfat(Bytes s, const Row & /*row*/, BootRecord &r)
{
    const std::uint8_t shift = s[EXFAT_SECTOR_SHIFT];
    if (!all_zero(s.subspan(EXFAT_MUST_BE_ZERO, EXFAT_PARTITION_OFFSET - EXFAT_MUST_BE_ZERO)) ||
        shift < 9 || shift > 12)
        return false;
    r.bpb.bytes_per_sector = std::uint32_t{1} << shift;
    r.bpb.exfat_sector_shift = shift;
    r.bpb.total_sectors = le64(s, EXFAT_VOLUME_LENGTH);
    r.bpb.hidden_sectors = le64(s, EXFAT_PARTITION_OFFSET);
    r.bpb.has_serial = true;
    r.bpb.serial = le32(s, EXFAT_SERIAL);
    r.bpb.oem = field_text(s, BPB_OEM, BPB_OEM_SIZE);
    r.serial = bpb_serial(r.bpb.serial, false);
    return true;
}

// --- formats of a magic at the start

bool luks(Bytes b, const Row &row, BootRecord &r)
{
    r.serial = field_text(b, 168, 40);
    if (row.contents == Contents::luks2)
        r.label = field_text(b, 24, 48);
    return true;
}

bool xfs(Bytes b, const Row & /*row*/, BootRecord &r)
{
    uuid_and_label(b, 32, 108, 12, r);
    return true;
}

bool squashfs(Bytes b, const Row & /*row*/, BootRecord & /*record*/)
{
    return le16(b, 28) >= 4; // version 4; older ones are another format to blkid
}

// A Linux RAID superblock 1.x: version 1, naming its own place, and its
// checksum over the superblock and the roles (where they lie in the span).
bool md_superblock(Bytes b, const Row &row, BootRecord &r)
{
    const std::size_t at = row.base;
    if (!fits(b, at, MD_ROLES) || le32(b, at + 4) != 1 || le64(b, at + 144) != at / 512)
        return false;
    const std::size_t size = MD_ROLES + std::size_t{2} * le32(b, at + 220);
    if (fits(b, at, size)) {
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i + 4 <= size; i += 4)
            sum += i == 216 ? 0 : le32(b, at + i);
        if (size % 4 != 0)
            sum += le16(b, at + size - 2);
        if ((sum & 0xFFFFFFFF) + (sum >> 32) != le32(b, at + 216))
            return false;
    }
    uuid_and_label(b, at + 16, at + 32, 32, r);
    r.format_at = at;
    return true;
}

// --- superblocks at 1 KiB

bool ext(Bytes b, const Row &row, BootRecord &r)
{
    const std::size_t sb = row.base;
    if (!fits(b, sb, EXT_RO_COMPAT + 4) || le32(b, sb + EXT_LOG_BLOCK_SIZE) > 6)
        return false;
    if ((le32(b, sb + EXT_INCOMPAT) & ~EXT3_INCOMPAT) != 0 ||
        (le32(b, sb + EXT_RO_COMPAT) & ~EXT3_RO_COMPAT) != 0)
        r.contents = Contents::ext4;
    else
        r.contents =
            (le32(b, sb + EXT_COMPAT) & EXT_HAS_JOURNAL) != 0 ? Contents::ext3 : Contents::ext2;
    if (fits(b, sb, EXT_LABEL + 16))
        uuid_and_label(b, sb + EXT_UUID, sb + EXT_LABEL, 16, r);
    return true;
}

bool f2fs(Bytes b, const Row & /*row*/, BootRecord &r)
{
    const std::size_t sb = SUPERBLOCK_1K;
    constexpr std::size_t UUID = 0x6C;
    constexpr std::size_t NAME = 0x7C;
    constexpr std::size_t NAME_UNITS = 512;
    if (!fits(b, sb, NAME + 2 * NAME_UNITS))
        return false;
    // Version 1.0 laid the superblock out otherwise: the kind alone.
    if (le16(b, sb + 4) == 1 && le16(b, sb + 6) == 0)
        return true;
    const std::size_t checksum_at = le32(b, sb + 0x20);
    if (checksum_at != 0 &&
        (!fits(b, sb + checksum_at, 4) ||
         crc32_seeded(0xF2F52010, b.subspan(sb, checksum_at)) != le32(b, sb + checksum_at)))
        return false;
    r.serial = uuid_at(b, sb + UUID);
    if (b[sb + NAME] != 0)
        r.label = utf16_field(b, sb + NAME, NAME_UNITS, false);
    return true;
}

// Minix v1 and v2 keep their magic at 16, v3 at 24; either byte order.
bool minix(Bytes b, const Row &row, BootRecord & /*record*/)
{
    const std::size_t sb = SUPERBLOCK_1K;
    const bool swapped = row.magic[0] == 0x13 || row.magic[0] == '$';
    const auto u16 = [&](std::size_t at) { return swapped ? be16(b, sb + at) : le16(b, sb + at); };
    const auto u32 = [&](std::size_t at) { return swapped ? be32(b, sb + at) : le32(b, sb + at); };
    if (!fits(b, sb, 32) || bytes_at(b, sb + EXT_MAGIC, "\x53\xEF"sv))
        return false;
    if (row.contents == Contents::minix_v3)
        return u16(6) != 0 && u16(8) != 0;
    const std::int64_t inodes = u16(0);
    const std::int64_t imaps = u16(4);
    const std::int64_t zmaps = u16(6);
    const std::int64_t first_zone = u16(8);
    const std::int64_t zones = row.contents == Contents::minix_v2 ? u32(20) : u16(2);
    constexpr std::int64_t BITS_PER_BLOCK = std::int64_t{1024} * 8;
    return imaps != 0 && zmaps != 0 && imaps * BITS_PER_BLOCK >= inodes + 1 &&
           zmaps * BITS_PER_BLOCK >= zones - first_zone + 1;
}

// HFS and HFS+ name a volume's UUID by the MD5 of a fixed name space and
// the 64-bit identifier in the Finder's data, as a version 3 UUID.
std::string hfs_uuid(Bytes b, std::size_t at)
{
    if (!fits(b, at, 8) || all_zero(b.subspan(at, 8)))
        return {};
    constexpr std::array<std::uint8_t, 16> NAME_SPACE = {0xb3, 0xe2, 0x0f, 0x39, 0xf2, 0x92,
                                                         0x11, 0xd6, 0x97, 0xa4, 0x00, 0x30,
                                                         0x65, 0x43, 0xec, 0xac};
    std::vector<std::uint8_t> input(NAME_SPACE.begin(), NAME_SPACE.end());
    input.insert(input.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                 b.begin() + static_cast<std::ptrdiff_t>(at + 8));
    Md5Digest digest = md5(input);
    digest[6] = static_cast<std::uint8_t>(0x30 | (digest[6] & 0x0F));
    digest[8] = static_cast<std::uint8_t>(0x80 | (digest[8] & 0x3F));
    return uuid_text(digest);
}

constexpr std::size_t HFS_FINDER_ID = 0x74;     // in the master directory block
constexpr std::size_t HFSPLUS_FINDER_ID = 0x68; // in the volume header

bool hfs(Bytes b, const Row & /*row*/, BootRecord &r)
{
    const std::size_t sb = SUPERBLOCK_1K;
    if (!fits(b, sb, 0x82))
        return false;
    // An HFS wrapper round an HFS+ volume is HFS+, whose header may lie further on.
    if (bytes_at(b, sb + 0x7C, "H+"sv) || bytes_at(b, sb + 0x7C, "HX"sv)) {
        r.contents = Contents::hfsplus;
        const std::uint64_t embedded = std::uint64_t{be16(b, sb + 0x1C)} * 512 +
                                       std::uint64_t{be16(b, sb + 0x7E)} * be32(b, sb + 0x14) +
                                       SUPERBLOCK_1K;
        if (embedded < b.size())
            r.serial = hfs_uuid(b, static_cast<std::size_t>(embedded) + HFSPLUS_FINDER_ID);
        return true;
    }
    r.serial = hfs_uuid(b, sb + HFS_FINDER_ID);
    r.label = field_text(b, sb + 37, std::min<std::size_t>(b[sb + 36], 27));
    return true;
}

bool hfsplus(Bytes b, const Row & /*row*/, BootRecord &r)
{
    const std::size_t sb = SUPERBLOCK_1K;
    if (!fits(b, sb, 0x80) || be32(b, sb + 40) < 512)
        return false;
    r.serial = hfs_uuid(b, sb + HFSPLUS_FINDER_ID);
    return true;
}

// NILFS2: its superblock's CRC, seeded by the superblock, over s_bytes
// bytes with the CRC's own field taken as zero.
bool nilfs2(Bytes b, const Row & /*row*/, BootRecord &r)
{
    const std::size_t sb = SUPERBLOCK_1K;
    constexpr std::size_t SUM = 16;
    if (!fits(b, sb, 248))
        return false;
    const std::size_t size = le16(b, sb + 8);
    if (size < SUM + 4 || !fits(b, sb, size))
        return false;
    constexpr std::uint8_t ZERO[4] = {};
    std::uint32_t crc = crc32_seeded(le32(b, sb + 12), b.subspan(sb, SUM));
    crc = crc32_seeded(crc, ZERO);
    crc = crc32_seeded(crc, b.subspan(sb + SUM + 4, size - SUM - 4));
    if (crc != le32(b, sb + SUM))
        return false;
    uuid_and_label(b, sb + 152, sb + 168, 80, r);
    return true;
}

// --- labels and superblocks in the first sectors

// An LVM2 label in one of the first four sectors: naming its own sector,
// with its CRC over the rest of that sector. The PV's id is 32 characters,
// shown 6-4-4-4-4-4-6.
bool lvm2(Bytes b, const Row &row, BootRecord &r)
{
    const std::size_t at = row.base;
    constexpr std::size_t LABEL = 512;
    if (!fits(b, at, LABEL) || !bytes_at(b, at + 24, "LVM2 001"sv) || le64(b, at + 8) != at / 512 ||
        crc32_seeded(0xF597A6CF, b.subspan(at + 20, LABEL - 20)) != le32(b, at + 16))
        return false;
    for (std::size_t i = 0; i < 32; ++i) {
        if (i == 6 || i == 10 || i == 14 || i == 18 || i == 22 || i == 26)
            r.serial += '-';
        r.serial += static_cast<char>(b[at + 32 + i]);
    }
    r.format_at = at;
    return true;
}

bool bcache(Bytes b, const Row &row, BootRecord &r)
{
    const std::size_t at = row.base;
    if (!fits(b, at, 104) || le64(b, at + 8) != at / 512)
        return false;
    uuid_and_label(b, at + 40, at + 72, 32, r);
    return true;
}

bool swap(Bytes b, const Row &row, BootRecord &r)
{
    if (row.magic == "SWAPSPACE2"sv)
        uuid_and_label(b, SWAP_UUID, SWAP_LABEL, 16, r);
    return true;
}

// --- superblocks further on

bool jfs(Bytes b, const Row &row, BootRecord &r)
{
    const std::size_t sb = row.base;
    if (!fits(b, sb, 184))
        return false;
    const std::uint32_t block_shift = le16(b, sb + 20);
    const std::uint32_t device_shift = le16(b, sb + 28);
    if (block_shift > 31 || device_shift > block_shift ||
        le32(b, sb + 16) != std::uint32_t{1} << block_shift ||
        le32(b, sb + 24) != std::uint32_t{1} << device_shift ||
        block_shift - device_shift != le16(b, sb + 22))
        return false;
    uuid_and_label(b, sb + 136, sb + 152, 16, r);
    return true;
}

// UDF's volume recognition sequence from 32 KiB: its descriptors 2048 bytes
// apart (or a 4096-byte block apart), an NSR02 or NSR03 among the ones a
// sequence may hold before the first that is none.
bool udf(Bytes b, const Row & /*row*/, BootRecord & /*record*/)
{
    constexpr std::string_view KNOWN[] = {"BEA01"sv, "BOOT2"sv, "CD001"sv, "CDW02"sv, "TEA01"sv};
    for (const std::size_t step : {std::size_t{2048}, std::size_t{4096}}) {
        for (std::size_t at = ISO_DESCRIPTORS; fits(b, at, 6); at += step) {
            if (bytes_at(b, at + 1, "NSR02"sv) || bytes_at(b, at + 1, "NSR03"sv))
                return true;
            if (std::none_of(std::begin(KNOWN), std::end(KNOWN),
                             [&](std::string_view id) { return bytes_at(b, at + 1, id); }))
                break;
        }
    }
    return false;
}

// ISO 9660: the primary descriptor's volume id, or the Joliet one where it
// says more; the UUID from the modification date, else the creation date.
bool iso9660(Bytes b, const Row &row, BootRecord &r)
{
    const std::size_t pvd = row.base;
    constexpr std::size_t VOLUME_ID = 40;
    constexpr std::size_t ESCAPES = 88;
    constexpr std::size_t CREATED = 813;
    constexpr std::size_t MODIFIED = 830;
    if (!fits(b, pvd, MODIFIED + 17))
        return false;
    r.label = field_text(b, pvd + VOLUME_ID, 32);
    for (std::size_t at = pvd + ISO_SECTOR; at < pvd + 17 * ISO_SECTOR && fits(b, at, 128);
         at += ISO_SECTOR) {
        if (b[at] == 0xFF)
            break;
        if (b[at] != 2 ||
            !(bytes_at(b, at + ESCAPES, "%/@"sv) || bytes_at(b, at + ESCAPES, "%/C"sv) ||
              bytes_at(b, at + ESCAPES, "%/E"sv)))
            continue;
        // The same text as the primary's, but cut to 16 characters: the primary's.
        bool same = true;
        for (std::size_t i = 0; i < 16; ++i)
            same = same && b[at + VOLUME_ID + 2 * i] == 0 &&
                   b[at + VOLUME_ID + 2 * i + 1] == b[pvd + VOLUME_ID + i];
        if (!same)
            r.label = utf16_field(b, at + VOLUME_ID, 16, true);
        break;
    }
    for (const std::size_t date : {pvd + MODIFIED, pvd + CREATED}) {
        const Bytes digits = b.subspan(date, 16);
        if (b[date + 16] == 0 &&
            std::all_of(digits.begin(), digits.end(), [](std::uint8_t c) { return c == '0'; }))
            continue;
        r.serial.assign(digits.begin(), digits.end());
        for (const std::size_t dash : ISO_DATE_DASHES)
            r.serial.insert(dash, 1, '-');
        break;
    }
    return true;
}

bool reiserfs(Bytes b, const Row &row, BootRecord &r)
{
    const std::size_t sb = row.base;
    if (!fits(b, sb, 116))
        return false;
    const std::uint32_t block_size = le16(b, sb + 44);
    // A superblock inside the journal is an old copy, not the file system's.
    if (block_size < 512 || sb / 1024 / (block_size >> 9) > le32(b, sb + 12) / 2)
        return false;
    if (row.magic != "ReIsErFs"sv)
        uuid_and_label(b, sb + 84, sb + 100, 16, r);
    return true;
}

bool btrfs(Bytes b, const Row &row, BootRecord &r)
{
    if (fits(b, row.base, 0x12B + 256))
        uuid_and_label(b, row.base + 0x20, row.base + 0x12B, 256, r);
    return true;
}

constexpr std::size_t K1 = SUPERBLOCK_1K;

// clang-format off
constexpr Row FORMATS[] = {
    // Structures that take the first sector itself.
    {Contents::gpt_header, 0, 0, "EFI PART"sv, nullptr},
    {Contents::luks1, 0, 0, "LUKS\xBA\xBE\x00\x01"sv, luks},
    {Contents::luks2, 0, 0, "LUKS\xBA\xBE\x00\x02"sv, luks},
    {Contents::xfs, 0, 0, "XFSB"sv, xfs},
    {Contents::bitlocker, 0, BPB_OEM, "-FVE-FS-"sv, nullptr},
    {Contents::squashfs, 0, 0, "hsqs"sv, squashfs},
    {Contents::linux_raid_1_1, 0, 0, MD_MAGIC, md_superblock},
    {Contents::ext4, K1, EXT_MAGIC, "\x53\xEF"sv, ext},
    {Contents::ntfs, 0, BPB_OEM, "NTFS    "sv, ntfs},
    {Contents::exfat, 0, BPB_OEM, "EXFAT   "sv, exfat},
    {Contents::fat16, 0, 0, ""sv, fat},
    // Superblocks at 1 KiB.
    {Contents::f2fs, K1, 0, "\x10\x20\xF5\xF2"sv, f2fs},
    {Contents::minix_v1, K1, 16, "\x7F\x13"sv, minix},
    {Contents::minix_v1, K1, 16, "\x8F\x13"sv, minix},
    {Contents::minix_v1, K1, 16, "\x13\x7F"sv, minix},
    {Contents::minix_v1, K1, 16, "\x13\x8F"sv, minix},
    // 0x2468 and 0x2478 in either order, 0x4D5A little-endian.
    {Contents::minix_v2, K1, 16, "h$"sv, minix},
    {Contents::minix_v2, K1, 16, "x$"sv, minix},
    {Contents::minix_v2, K1, 16, "$h"sv, minix},
    {Contents::minix_v2, K1, 16, "$x"sv, minix},
    {Contents::minix_v3, K1, 24, "ZM"sv, minix},
    {Contents::hfs, K1, 0, "BD"sv, hfs},
    {Contents::hfsplus, K1, 0, "H+"sv, hfsplus},
    {Contents::hfsplus, K1, 0, "HX"sv, hfsplus},
    {Contents::nilfs2, K1, 6, "44"sv, nilfs2}, // 0x3434
    // Labels and superblocks in the first sectors.
    {Contents::lvm2, 0, 0, "LABELONE"sv, lvm2},
    {Contents::lvm2, 512, 0, "LABELONE"sv, lvm2},
    {Contents::lvm2, 1024, 0, "LABELONE"sv, lvm2},
    {Contents::lvm2, 1536, 0, "LABELONE"sv, lvm2},
    {Contents::linux_raid_1_2, 4096, 0, MD_MAGIC, md_superblock},
    {Contents::bcache, 4096, 24, BCACHE_MAGIC, bcache},
    {Contents::linux_swap, 0, SWAP_SIGNATURE, "SWAPSPACE2"sv, swap},
    {Contents::linux_swap, 0, SWAP_SIGNATURE, "SWAP-SPACE"sv, swap},
    // Further on.
    {Contents::jfs, 32768, 0, "JFS1"sv, jfs},
    {Contents::udf, ISO_DESCRIPTORS, 0, ""sv, udf},
    {Contents::iso9660, ISO_DESCRIPTORS, 1, "CD001"sv, iso9660},
    {Contents::reiserfs, 65536, 52, "ReIsEr2Fs"sv, reiserfs},
    {Contents::reiserfs, 65536, 52, "ReIsEr3Fs"sv, reiserfs},
    {Contents::reiserfs, 65536, 52, "ReIsErFs"sv, reiserfs},
    {Contents::reiserfs, 8192, 52, "ReIsErFs"sv, reiserfs},
    {Contents::btrfs, BTRFS_SUPERBLOCK, 64, "_BHRfS_M"sv, btrfs},
};
// clang-format on

} // namespace

bool recognise_format(std::span<const std::uint8_t> bytes, BootRecord &record)
{
    for (const Row &row : FORMATS) {
        if (!row.magic.empty() && !bytes_at(bytes, row.base + row.at, row.magic))
            continue;
        BootRecord found;
        found.contents = row.contents;
        found.format_at = row.base;
        if (row.check != nullptr && !row.check(bytes, row, found))
            continue;
        record.contents = found.contents;
        record.format_at = found.format_at;
        record.label = std::move(found.label);
        record.serial = std::move(found.serial);
        record.bpb = std::move(found.bpb);
        return true;
    }
    return false;
}
