/*
 * Builds small file-system volumes in memory and checks how a boot sector's backup copy is found
 * and judged, both for restoring the boot sector from it and for writing it anew. The table tests
 * hand CopyCase rows to run_cases, which makes a fresh volume per row and sector size, lets the
 * row change it and passes it to from_copy or to_copy. Those two helpers do the reading between
 * the library's two steps: ask for the places, take their bytes from the volume, hand them to the
 * check. Two further tests cover the exFAT checksum and the choice of the FAT32 copy sector.
 */
#include "mbr/boot_copy.h"

#include "volumes.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

BootRecord record_of(const Volume &v)
{
    return read_boot_record(v.start());
}

// Every place from_copy_places names, read from the volume, and the check.
CopyCheck from_copy(const Volume &v, const PartitionPlace &partition)
{
    // Read after the case has changed the volume, so the record shows the damaged boot sector.
    const BootRecord boot = record_of(v);
    std::vector<CopyRead> reads;
    for (const CopyPlace &place : from_copy_places(boot, v.start(), partition)) {
        // subspan does not check its bounds, so a place past the volume's end is reported here
        // first.
        EXPECT_LE(place.offset + place.bytes, v.bytes.size());
        reads.push_back({place, std::span<const std::uint8_t>(v.bytes).subspan(
                                    static_cast<std::size_t>(place.offset),
                                    static_cast<std::size_t>(place.bytes))});
    }
    return check_from_copy(boot, v.start(), reads, partition);
}

// Without a place `now` stays empty and check_to_copy still runs, so the fault a case expects
// comes from the check and not from this helper.
CopyCheck to_copy(const Volume &v, const PartitionPlace &partition)
{
    const BootRecord boot = record_of(v);
    const std::optional<CopyPlace> place = to_copy_place(boot, v.start(), partition);
    std::span<const std::uint8_t> now;
    if (place)
        now = std::span<const std::uint8_t>(v.bytes).subspan(
            static_cast<std::size_t>(place->offset), static_cast<std::size_t>(place->bytes));
    return check_to_copy(boot, v.start(), now, partition);
}

// The partition that holds the volume whole, on a disk of its sector size.
PartitionPlace holding(const Volume &v, std::uint64_t first = 2048)
{
    // The default start must equal the hidden sectors the volumes below are built with, or their
    // boot sectors would not fit the partition.
    return {first, v.bytes.size() / v.fs, v.fs, std::nullopt};
}

} // namespace

TEST(ExfatChecksum, OverElevenSectorsLeavingOutTheVolatileBytes)
{
    for (std::uint32_t fs : {512u, 4096u}) {
        SCOPED_TRACE(fs);
        Volume v = exfat_volume(fs, 256, 0);
        // A view into v.bytes, not a copy: the flips below show in it at once, and the vector must
        // not be resized while it is in use.
        const std::span<const std::uint8_t> region(v.sector(0), 12 * fs);
        EXPECT_TRUE(exfat_checksum_matches(region, fs));
        const std::uint32_t sum = exfat_boot_checksum(region, fs);
        // Each flip stays in place, so the sum is compared after one, two and then three changed
        // bytes.
        for (std::size_t at : {106u, 107u, 112u}) {
            v.bytes[at] ^= 0xFF;
            EXPECT_EQ(exfat_boot_checksum(region, fs), sum) << at;
        }
        // Any other byte of sectors 0-10 counts, sector 11 does not.
        v.bytes[11 * fs - 1] ^= 1;
        // Byte 11 * fs - 1 is the last of sector 10, 5631 with 512-byte sectors, so this tests the
        // far edge of the summed range.
        EXPECT_NE(exfat_boot_checksum(region, fs), sum);
        EXPECT_FALSE(exfat_checksum_matches(region, fs));
        // Undone so that the next mismatch can come only from sector 11.
        v.bytes[11 * fs - 1] ^= 1;
        v.bytes[11 * fs + fs - 2] ^= 1; // the last copy of the sum in sector 11
        EXPECT_FALSE(exfat_checksum_matches(region, fs));
        EXPECT_FALSE(exfat_checksum_matches(region.first(12 * fs - 1), fs));
    }
    // The sum rotates right by one before each byte is added.
    const Bytes two{1, 2};
    // From 0, adding 1 gives 1; that rotates to 0x80000000, and adding 2 gives 0x80000002. The
    // input may be shorter than eleven sectors.
    EXPECT_EQ(exfat_boot_checksum(two, 512), 0x80000002u);
}

TEST(BootCopy, Fat32CopySectorFromTheBackupField)
{
    // A named copy takes three sectors, which must start after sectors 0-2 and end within the
    // reserved ones. 29 + 3 = 32 just fits in 32, while 30 does not, and 12 fits in 16 but not in
    // 14. Otherwise 6 is used.
    const struct {
        std::uint16_t field;
        std::uint16_t reserved;
        std::uint64_t want;
    } cases[] = {
        {6, 32, 6}, {3, 32, 3},      {29, 32, 29}, {30, 32, 6}, {2, 32, 6},
        {0, 32, 6}, {0xFFFF, 32, 6}, {12, 16, 12}, {12, 14, 6},
    };
    for (const auto &c : cases) {
        FatOptions o;
        o.backup = c.field;
        o.reserved = c.reserved;
        const Volume v = fat32_volume(o);
        EXPECT_EQ(fat32_copy_sector(record_of(v), v.start()), c.want)
            << "field " << c.field << ", reserved " << c.reserved;
    }
    // A boot sector that is not valid means 6.
    Volume v = fat32_volume({});
    v.bytes[16] = 0; // no FATs
    EXPECT_EQ(fat32_copy_sector(record_of(v), v.start()), 6u);
}

struct CopyCase {
    const char *title;
    std::function<Volume(std::uint32_t fs)> make;
    // Gets the partition as well, so that a case can make the two disagree.
    std::function<void(Volume &, PartitionPlace &)> change;
    CopyFault fault;
    CopyKind kind = CopyKind::fat32;
    // 0 stands for the volume's last sector, where NTFS keeps its copy: 255 of 256 sectors.
    std::uint64_t fs_sector = 0; // the copy's place, where one is taken
};

void run_cases(const std::vector<CopyCase> &cases,
               const std::function<CopyCheck(const Volume &, const PartitionPlace &)> &check)
{
    for (std::uint32_t fs : {512u, 4096u}) {
        for (const CopyCase &c : cases) {
            SCOPED_TRACE(::testing::Message() << c.title << ", " << fs << "-byte sectors");
            Volume v = c.make(fs);
            // Taken before the change, so a case that resizes the volume has to adjust the
            // partition itself.
            PartitionPlace partition = holding(v);
            c.change(v, partition);
            const CopyCheck got = check(v, partition);
            EXPECT_EQ(got.fault, c.fault);
            // With other faults the place is not compared, so such cases leave kind and fs_sector
            // at their defaults.
            if (c.fault == CopyFault::none || c.fault == CopyFault::same) {
                EXPECT_EQ(got.place.kind, c.kind);
                EXPECT_EQ(got.place.fs_sector,
                          c.fs_sector != 0 ? c.fs_sector : v.bytes.size() / fs - 1);
                EXPECT_EQ(got.place.offset, got.place.fs_sector * fs);
            }
        }
    }
}

const auto fat32 = [](std::uint32_t fs) {
    FatOptions o;
    o.fs = fs;
    o.sectors = 512;
    return fat32_volume(o);
};
const auto ntfs = [](std::uint32_t fs) { return ntfs_volume(fs, 256, 2048); };
const auto exfat = [](std::uint32_t fs) { return exfat_volume(fs, 256, 2048); };
const auto nothing = [](Volume &, PartitionPlace &) {};

TEST(BootCopy, FromTheCopy)
{
    // The returned change captures by value because it runs long after these parameters are gone.
    const auto zero = [](std::uint64_t first, std::uint64_t count) {
        return [=](Volume &v, PartitionPlace &) { v.zero(first, count); };
    };
    const std::vector<CopyCase> cases = {
        {"FAT32, sectors 0-2 zeroed", fat32, zero(0, 3), CopyFault::none, CopyKind::fat32, 6},
        {"FAT32, its code changed", fat32, [](Volume &v, PartitionPlace &) { v.bytes[100] ^= 1; },
         CopyFault::none, CopyKind::fat32, 6},
        {"FAT32, a valid boot sector names its copy at 12", fat32,
         [](Volume &v, PartitionPlace &) {
             // The copy at 12 is made before byte 50 is set, so it still names the old sector.
             // That one byte makes the two differ, hence none and not same.
             v.copy_sectors(0, 12, 3);
             v.bytes[50] = 12;
             v.zero(6, 3);
         },
         CopyFault::none, CopyKind::fat32, 12},
        {"FAT32 the same but for the dirty flag and FSInfo's hints", fat32,
         [](Volume &v, PartitionPlace &) {
             // Bytes 488 and 495 are the first and last of the two hints, so the whole range has
             // to be ignored.
             v.bytes[0x41] = 1;
             v.bytes[v.fs + 488] = 7;
             v.bytes[v.fs + 495] = 7;
         },
         CopyFault::same, CopyKind::fat32, 6},
        {"FAT32 differing in FSInfo's signature", fat32,
         [](Volume &v, PartitionPlace &) { v.bytes[v.fs + 484] = 0; }, CopyFault::none,
         CopyKind::fat32, 6},
        {"FAT32 whose copy is zeros", fat32, zero(6, 3), CopyFault::copy_invalid},
        {"FAT32 whose copy lacks 55 AA", fat32,
         [](Volume &v, PartitionPlace &) { v.bytes[6 * v.fs + 511] = 0; }, CopyFault::copy_invalid},
        {"FAT32 whose copy runs past the partition", fat32,
         [](Volume &v, PartitionPlace &p) {
             // With sectors 0-2 gone only the copy can say how large the volume is, and its total
             // is now one sector too many.
             v.zero(0, 3);
             p.sectors -= 1;
         },
         CopyFault::copy_misfit},
        {"FAT32 whose copy's hidden sectors are another start", fat32,
         [](Volume &v, PartitionPlace &) {
             // The low byte of the copy's hidden sectors turns 2048 into 2111, which is not the
             // partition's start.
             v.zero(0, 3);
             v.bytes[6 * v.fs + 28] = 63;
         },
         CopyFault::copy_misfit},
        {"FAT32 whose copy's hidden sectors are 0", fat32,
         [](Volume &v, PartitionPlace &) {
             // The copy is replaced by one from a volume built with 0 hidden sectors; 0 names no
             // start and so does not contradict 2048.
             v.zero(0, 3);
             v.zero(6, 3);
             FatOptions o;
             o.fs = v.fs;
             o.sectors = 512;
             o.hidden = 0;
             const Volume other = fat32_volume(o);
             std::copy_n(other.bytes.begin(), 3 * v.fs, v.sector(6));
         },
         CopyFault::none, CopyKind::fat32, 6},
        {"FAT32 of a logical partition, hidden sectors from its EBR", fat32,
         [](Volume &v, PartitionPlace &p) {
             // The copy's 2048 counts from the EBR here: 2111 - 63 = 2048.
             v.zero(0, 3);
             p.first = 2048 + 63;
             p.ebr_sector = 63;
         },
         CopyFault::none, CopyKind::fat32, 6},
        {"NTFS, sector 0 zeroed", ntfs, zero(0, 1), CopyFault::none, CopyKind::ntfs},
        {"NTFS in a partition one sector larger than its copy says", ntfs,
         [](Volume &v, PartitionPlace &p) {
             // The copy moves to sector 256, the new last one, so it is found there, but its total
             // still describes the smaller partition.
             v.zero(0, 1);
             v.bytes.resize(v.bytes.size() + v.fs);
             v.copy_sectors(255, 256, 1);
             p.sectors += 1;
         },
         CopyFault::copy_misfit},
        {"NTFS the same", ntfs, nothing, CopyFault::same, CopyKind::ntfs},
        {"exFAT, its main region zeroed", exfat, zero(0, 12), CopyFault::none, CopyKind::exfat, 12},
        {"exFAT whose copy has the wrong checksum", exfat,
         [](Volume &v, PartitionPlace &) {
             // Byte 200 of sector 12 is within the copy's own summed sectors, so its stored sum no
             // longer matches.
             v.zero(0, 12);
             v.bytes[12 * v.fs + 200] ^= 1;
         },
         CopyFault::checksum},
        {"exFAT whose volume runs past the partition", exfat,
         [](Volume &v, PartitionPlace &p) {
             v.zero(0, 12);
             p.sectors -= 1;
         },
         CopyFault::copy_misfit},
        {"exFAT the same but for volume flags and use", exfat,
         [](Volume &v, PartitionPlace &) {
             // Both bytes are left out of the checksum, so the main region stays valid without a
             // new sum.
             v.bytes[106] = 2;
             v.bytes[112] = 40;
         },
         CopyFault::same, CopyKind::exfat, 12},
        {"a partition of another kind", ntfs,
         [](Volume &v, PartitionPlace &) {
             // Zeroing comes first: with 4096-byte sectors byte 1080, where the superblock's mark
             // goes, lies in sector 0 itself.
             v.zero(0, 1);
             v.zero(255, 1);
             put_number(v.bytes, 1024 + 0x38, 0xEF53, 2); // ext2's superblock
         },
         CopyFault::other_kind},
        {"ext2 over an NTFS whose copy is still valid", ntfs,
         [](Volume &v, PartitionPlace &) {
             // The NTFS copy in sector 255 is kept, and the ext2 mark still outweighs it.
             v.zero(0, 1);
             put_number(v.bytes, 1024 + 0x38, 0xEF53, 2);
         },
         CopyFault::other_kind},
        {"nothing anywhere", ntfs,
         [](Volume &v, PartitionPlace &) { std::fill(v.bytes.begin(), v.bytes.end(), 0); },
         CopyFault::no_copy},
        {"FAT32 zeroed over an NTFS that left its copy at the end", fat32,
         [](Volume &v, PartitionPlace &) {
             // The FAT32 copy at 6 and the NTFS copy at the end both fit the partition, and a
             // zeroed sector 0 cannot decide between them.
             v.zero(0, 3);
             const Volume old = ntfs_volume(v.fs, v.bytes.size() / v.fs, 2048);
             std::copy(old.bytes.end() - v.fs, old.bytes.end(), v.bytes.end() - v.fs);
         },
         CopyFault::ambiguous},
    };
    run_cases(cases, from_copy);
}

TEST(BootCopy, ToTheCopy)
{
    // Here the boot sector is the source, so a damaged or zeroed copy is no fault, only a reason
    // to write. The boot sector must be valid and fit the partition, and the target must be
    // reserved: sectors 6-8 need 9 reserved sectors, so 8 are too few.
    const std::vector<CopyCase> cases = {
        {"FAT32 whose copy differs", fat32,
         [](Volume &v, PartitionPlace &) { v.bytes[6 * v.fs + 100] ^= 1; }, CopyFault::none,
         CopyKind::fat32, 6},
        {"FAT32 whose copy is zeros", fat32, [](Volume &v, PartitionPlace &) { v.zero(6, 3); },
         CopyFault::none, CopyKind::fat32, 6},
        {"FAT32 the same", fat32, nothing, CopyFault::same, CopyKind::fat32, 6},
        {"FAT32 with 8 reserved sectors: 6-8 are not all reserved", fat32,
         [](Volume &v, PartitionPlace &) { v.bytes[14] = 8; }, CopyFault::outside_reserved},
        {"FAT32 whose total runs past the partition", fat32,
         [](Volume &, PartitionPlace &p) { p.sectors -= 1; }, CopyFault::boot_misfit},
        {"FAT32 whose hidden sectors are another start", fat32,
         [](Volume &, PartitionPlace &p) { p.first = 4096; }, CopyFault::boot_misfit},
        {"a boot sector without 55 AA", fat32,
         [](Volume &v, PartitionPlace &) { v.bytes[510] = 0; }, CopyFault::boot_invalid},
        {"a zeroed boot sector", fat32, [](Volume &v, PartitionPlace &) { v.zero(0, 3); },
         CopyFault::boot_invalid},
        {"NTFS whose copy differs", ntfs, [](Volume &v, PartitionPlace &) { v.zero(255, 1); },
         CopyFault::none, CopyKind::ntfs},
        {"NTFS whose total does not leave the last sector for its copy", ntfs,
         [](Volume &v, PartitionPlace &) { v.bytes[40] -= 1; }, CopyFault::boot_misfit},
        {"exFAT whose copy differs", exfat, [](Volume &v, PartitionPlace &) { v.zero(12, 12); },
         CopyFault::none, CopyKind::exfat, 12},
        {"exFAT whose own checksum is wrong", exfat,
         [](Volume &v, PartitionPlace &) { v.bytes[200] ^= 1; }, CopyFault::checksum},
        {"ext2", ntfs,
         [](Volume &v, PartitionPlace &) {
             v.zero(0, 1);
             put_number(v.bytes, 1024 + 0x38, 0xEF53, 2);
         },
         CopyFault::other_kind},
    };
    run_cases(cases, to_copy);
}
