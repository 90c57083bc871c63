/*
 * Builds small GPT disk images in memory and checks how headers, entry arrays, names and hybrid
 * MBRs are read, and how one half of a table is rebuilt from the other. A Layout gives the
 * geometry, primary_fields and backup_fields derive the header values from it, and write_header
 * seals them into a sector with a CRC-32. make_image joins these into a disk with two agreeing
 * halves, which a test then damages on purpose. Changes made before sealing reach the check of the
 * changed field, while changes made after it show up as CRC faults. Later tests read the image
 * through Reads or hand its sectors straight to the rebuild.
 */
#include "mbr/gpt.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

namespace
{

// Stores the low width bytes of value, lowest byte first, so the result does not depend on the
// host's byte order. The caller must keep at + width inside bytes and width at 8 or less, since
// nothing here checks either. With width 4, the value 0x00010000 becomes 00 00 01 00.
void put_le(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t crc_of(std::span<const std::uint8_t> bytes)
{
    // Zero is zlib's starting value, so each call is a fresh CRC over the whole span. The cast to
    // uInt limits the length to what that type holds, far above the arrays used here.
    return static_cast<std::uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// The result is dereferenced without a check, while statics are initialised, so these texts must
// stay well-formed GUIDs.
const Guid ESP_TYPE = *parse_guid("C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
const Guid LINUX_TYPE = *parse_guid("0FC63DAF-8483-4772-8E79-3D69D8477DE4");
const Guid ESP_UNIQUE = *parse_guid("11111111-2222-3333-4444-555555555555");
const Guid DISK_GUID = *parse_guid("01234567-89AB-CDEF-0123-456789ABCDEF");

// Test geometry, filled by position in places: {4096, 512, 128, 128} is sector size, disk sectors,
// entry count, entry size. Reordering the fields would silently change those layouts.
struct Layout {
    std::size_t sector_size = 512;
    std::uint64_t disk_sectors = 2048;
    std::uint32_t entry_count = 128;
    std::uint32_t entry_size = 128;

    std::uint64_t array_sectors() const
    {
        // Rounds up, so an array ending inside a sector still takes that whole sector: 5 entries
        // of 128 bytes are 640 bytes, and (640 + 511) / 512 gives 2. Widening the count first
        // keeps the product out of 32-bit arithmetic.
        return (std::uint64_t{entry_count} * entry_size + sector_size - 1) / sector_size;
    }
};

// What a header says; written and sealed by write_header.
struct Fields {
    // Eight characters and the literal's closing zero. Only the eight go to the sector.
    char signature[9] = "EFI PART";
    std::uint32_t header_size = 92;
    std::uint64_t own_lba = 0;
    std::uint64_t other_lba = 0;
    std::uint64_t first_usable = 0;
    std::uint64_t last_usable = 0;
    std::uint64_t array_lba = 0;
    std::uint32_t entry_count = 0;
    std::uint32_t entry_size = 0;
    // Left at zero by primary_fields and backup_fields. A test that has the array checked must set
    // it from the entries before sealing.
    std::uint32_t array_crc = 0;
};

// Places the primary header at LBA 1 with its array right behind it, and leaves the usable range
// between the two arrays. The default layout has 32 array sectors, so the array is 2 to 33, the
// usable range 34 to 2014, and the other header 2047.
Fields primary_fields(const Layout &l)
{
    Fields f;
    f.own_lba = 1;
    f.other_lba = l.disk_sectors - 1;
    f.first_usable = 2 + l.array_sectors();
    f.last_usable = l.disk_sectors - 2 - l.array_sectors();
    f.array_lba = 2;
    f.entry_count = l.entry_count;
    f.entry_size = l.entry_size;
    return f;
}

// Starts from the primary's values so that the usable range, entry count and entry size agree in
// both halves, then swaps the two header places and moves the array to just before the last
// sector. By default the array lies at 2015 to 2046 and the header at 2047.
Fields backup_fields(const Layout &l)
{
    Fields f = primary_fields(l);
    f.own_lba = l.disk_sectors - 1;
    f.other_lba = 1;
    f.array_lba = l.disk_sectors - 1 - l.array_sectors();
    return f;
}

void write_header(std::span<std::uint8_t> sector, const Fields &f)
{
    // Clears the sector first, because the CRC-32 is taken with its own field at zero. The
    // reserved bytes at 20 to 23 and the rest of the sector stay zero too.
    std::fill(sector.begin(), sector.end(), 0);
    std::memcpy(sector.data(), f.signature, 8);
    put_le(sector, 8, 0x00010000, 4);
    put_le(sector, 12, f.header_size, 4);
    put_le(sector, 24, f.own_lba, 8);
    put_le(sector, 32, f.other_lba, 8);
    put_le(sector, 40, f.first_usable, 8);
    put_le(sector, 48, f.last_usable, 8);
    std::copy(DISK_GUID.begin(), DISK_GUID.end(), sector.begin() + 56);
    put_le(sector, 72, f.array_lba, 8);
    put_le(sector, 80, f.entry_count, 4);
    put_le(sector, 84, f.entry_size, 4);
    put_le(sector, 88, f.array_crc, 4);
    // Keeps the CRC inside the sector when a test claims a longer header. A header_size of 513 in
    // a 512-byte sector is still written as 513, but only 512 bytes are summed.
    const std::size_t covered = std::min<std::size_t>(f.header_size, sector.size());
    // Must stay the last write: a field stored after it within the covered bytes would no longer
    // match the CRC.
    put_le(sector, 16, crc_of(sector.first(covered)), 4);
}

// Writes one entry at the start of the span. Only the name's own units are stored, without an
// ending zero, so bytes behind a shorter name keep what they held. In a 128-byte entry the name
// starts at 56 and has room for 36 units; the length is not checked here.
void write_entry(std::span<std::uint8_t> at, const Guid &type, const Guid &unique,
                 std::uint64_t first, std::uint64_t last, std::uint64_t attributes,
                 std::u16string_view name)
{
    std::copy(type.begin(), type.end(), at.begin());
    std::copy(unique.begin(), unique.end(), at.begin() + 16);
    put_le(at, 32, first, 8);
    put_le(at, 40, last, 8);
    put_le(at, 48, attributes, 8);
    for (std::size_t i = 0; i < name.size(); ++i)
        put_le(at, 56 + 2 * i, name[i], 2);
}

// A disk with both copies of a two-entry table, as partitioners lay it out.
struct Image {
    // Geometry that bytes was sized for. The views below are computed from it, so the two must
    // keep agreeing.
    Layout layout;
    std::vector<std::uint8_t> bytes;

    // Returns a view into bytes, not a copy: writing through it changes the disk, and it lasts
    // only while the vector keeps its storage. The range must lie on the disk, as subspan does not
    // check it.
    std::span<std::uint8_t> sectors(std::uint64_t lba, std::uint64_t count = 1)
    {
        return std::span(bytes).subspan(lba * layout.sector_size, count * layout.sector_size);
    }
    // The entries' exact bytes, without the padding of the last sector. For 5 entries of 128 bytes
    // this is 640 of the 1024 bytes in two sectors, which is the length the array's CRC covers.
    std::span<std::uint8_t> array(std::uint64_t lba)
    {
        return sectors(lba, layout.array_sectors())
            .first(std::size_t{layout.entry_count} * layout.entry_size);
    }
};

// Writes the entries before the headers, since each header carries the CRC of the finished array.
// The first partition takes ten sectors, 34 to 43 by default, and the second runs from 44 to the
// last usable sector. The remaining entries stay zero from the vector's construction.
Image make_image(const Layout &l)
{
    Image image{l, std::vector<std::uint8_t>(l.disk_sectors * l.sector_size)};
    const Fields primary = primary_fields(l);
    const Fields backup = backup_fields(l);
    std::span<std::uint8_t> entries = image.array(primary.array_lba);
    write_entry(entries, ESP_TYPE, ESP_UNIQUE, primary.first_usable, primary.first_usable + 9, 1,
                u"EFI system");
    write_entry(entries.subspan(l.entry_size), LINUX_TYPE, DISK_GUID, primary.first_usable + 10,
                primary.last_usable, 0x8000000000000000, u"donn\u00e9es");
    // The backup array is a byte copy, so one CRC value serves both headers. The headers still
    // need separate seals, because their own places differ.
    std::span<std::uint8_t> copy = image.array(backup.array_lba);
    std::copy(entries.begin(), entries.end(), copy.begin());

    Fields f = primary;
    f.array_crc = crc_of(entries);
    write_header(image.sectors(1), f);
    f = backup;
    f.array_crc = crc_of(entries);
    write_header(image.sectors(l.disk_sectors - 1), f);
    return image;
}

// One change to a good primary header and the fault it must give. change runs before sealing, so
// the CRC stays valid and the altered field itself is judged; flip_at acts afterwards. As 0 means
// no flip, byte 0 cannot be damaged this way.
struct HeaderCase {
    const char *title;
    std::function<void(Fields &)> change;
    GptFault fault;
    std::size_t flip_at = 0; // a byte damaged after sealing, when not 0
    // The disk size told to the check, not the one the header was built for. With 1, a header at
    // LBA 1 lies beyond the disk's only sector, LBA 0.
    std::uint64_t disk_sectors = 2048;
};

TEST(GptHeader, EachCheckOnItsOwn)
{
    const Layout l;
    // Many cases sit on either side of a limit. A 92-byte header covers bytes 0 to 91, so damage
    // at 92 is ignored, while a 96-byte header also covers 95. An array of 32 sectors starting at
    // 2016 ends on the last sector, 2047, and one starting at 2017 does not fit. For the far-out
    // array, start plus 32 wraps round 64 bits to 23, so a plain comparison of that sum would
    // accept it.
    const HeaderCase cases[] = {
        {"good", [](Fields &) {}, GptFault::none},
        {"signature", [](Fields &f) { f.signature[7] = 'S'; }, GptFault::signature},
        {"header size 91", [](Fields &f) { f.header_size = 91; }, GptFault::header_size},
        {"header size past the sector", [](Fields &f) { f.header_size = 513; },
         GptFault::header_size},
        {"header size the whole sector", [](Fields &f) { f.header_size = 512; }, GptFault::none},
        {"damage past the header size", [](Fields &) {}, GptFault::none, 92},
        {"damage in the reserved field", [](Fields &) {}, GptFault::header_crc, 20},
        {"damage at the end of a longer header", [](Fields &f) { f.header_size = 96; },
         GptFault::header_crc, 95},
        {"CRC field itself", [](Fields &) {}, GptFault::header_crc, 16},
        {"own LBA", [](Fields &f) { f.own_lba = 2; }, GptFault::own_lba},
        {"header past the disk's end", [](Fields &) {}, GptFault::own_lba, 0, 1},
        {"entries of 64 bytes", [](Fields &f) { f.entry_size = 64; }, GptFault::entry_size},
        {"entries of 192 bytes", [](Fields &f) { f.entry_size = 192; }, GptFault::entry_size},
        {"entries of 256 bytes",
         [](Fields &f) {
             // 64 entries of 256 bytes make the same 16384 bytes as the default 128 of 128, so the
             // array's place and the usable range remain right and only the entry size is tried.
             f.entry_size = 256;
             f.entry_count = 64;
         },
         GptFault::none},
        {"array above 1 MiB", [](Fields &f) { f.entry_count = 8193; }, GptFault::array_size},
        {"array of 1 MiB",
         [](Fields &f) {
             // 8192 entries of 128 bytes are exactly 1 MiB, or 2048 sectors, at 2 to 2049. The
             // usable range therefore starts at 2050, and the case needs the larger disk of 8192
             // sectors.
             f.entry_count = 8192;
             f.first_usable = 2050;
             f.last_usable = 8000;
         },
         GptFault::none, 0, 8192},
        {"count times size beyond 32 bits",
         [](Fields &f) {
             // The product is 2 to the power 62, whose low 32 bits are all zero. Computed in 32
             // bits, it would pass for an empty array.
             f.entry_count = 0x80000000;
             f.entry_size = 0x80000000;
         },
         GptFault::array_size},
        {"array one sector past the end", [](Fields &f) { f.array_lba = 2048 - 31; },
         GptFault::array_outside},
        {"array ending at the disk's end", [](Fields &f) { f.array_lba = 2048 - 32; },
         GptFault::none},
        {"array far out", [](Fields &f) { f.array_lba = ~std::uint64_t{0} - 8; },
         GptFault::array_outside},
        {"array on the header", [](Fields &f) { f.array_lba = 1; }, GptFault::array_overlap},
        {"array on the MBR", [](Fields &f) { f.array_lba = 0; }, GptFault::array_overlap},
        {"no entries", [](Fields &f) { f.entry_count = 0; }, GptFault::none},
        {"first usable 0", [](Fields &f) { f.first_usable = 0; }, GptFault::usable_range},
        {"first above last",
         [](Fields &f) {
             // One sector out of order is enough to fail. The next case sets both ends to 1000 and
             // must pass, as both ends are inclusive.
             f.first_usable = 1000;
             f.last_usable = 999;
         },
         GptFault::usable_range},
        {"a single usable sector",
         [](Fields &f) {
             f.first_usable = 1000;
             f.last_usable = 1000;
         },
         GptFault::none},
        {"last usable past the disk's end", [](Fields &f) { f.last_usable = 2048; },
         GptFault::usable_range},
        {"usable range over the array's last sector", [](Fields &f) { f.first_usable = 33; },
         GptFault::usable_range},
        {"usable range over the whole array", [](Fields &f) { f.array_lba = 100; },
         GptFault::usable_range},
        {"usable range over the header",
         [](Fields &f) {
             // Moves the array to 2016 to 2047, clear of the usable range 1 to 2000. The overlap
             // with the header at LBA 1 is then the only thing left to find.
             f.array_lba = 2048 - 32;
             f.first_usable = 1;
             f.last_usable = 2000;
         },
         GptFault::usable_range},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.title);
        Sector sector{};
        Fields f = primary_fields(l);
        c.change(f);
        write_header(sector, f);
        if (c.flip_at != 0)
            sector[c.flip_at] ^= 0x01;
        // The array CRC is still zero in these headers, yet the good case passes: the header check
        // does not compare it with any array. That is left to gpt_array_crc_ok.
        EXPECT_EQ(check_gpt_header(sector, 1, c.disk_sectors).fault, c.fault);
    }
}

TEST(GptHeader, GoodHeaderAndArray)
{
    Image image = make_image(Layout{});
    const GptHeaderCheck check = check_gpt_header(image.sectors(1), 1, 2048);
    ASSERT_EQ(check.fault, GptFault::none);
    const GptHeader &h = check.header;
    EXPECT_EQ(h.own_lba, 1u);
    EXPECT_EQ(h.other_lba, 2047u);
    EXPECT_EQ(h.first_usable_lba, 34u);
    EXPECT_EQ(h.last_usable_lba, 2014u);
    EXPECT_EQ(h.disk_guid, DISK_GUID);
    EXPECT_EQ(h.sector_size, 512u);

    const GptArrayPlace place = gpt_array_place(h);
    EXPECT_EQ(place.first_lba, 2u);
    EXPECT_EQ(place.bytes, 16384u);
    EXPECT_EQ(place.sectors, 32u);
    std::span<std::uint8_t> array = image.array(2);
    EXPECT_TRUE(gpt_array_crc_ok(h, array));
    // Passes 40 sectors for an array of 32. The header's count and entry size decide how much is
    // summed, so a longer span is accepted, while one a single byte short is refused.
    EXPECT_TRUE(gpt_array_crc_ok(h, image.sectors(2, 40))); // bytes past the array do not count
    EXPECT_FALSE(gpt_array_crc_ok(h, array.first(array.size() - 1)));
    array[16383] ^= 0x80; // the last byte of the last, unused entry counts too
    EXPECT_FALSE(gpt_array_crc_ok(h, array));
}

// The backup's checks against its own place: the disk's last sector, the array before it.
TEST(GptHeader, BackupHeader)
{
    // Here the header is at 2047 and its array at 2015 to 2046. A last usable sector of 2015
    // touches the array's first sector, and an array moved to 2016 would end on the header itself.
    const Layout l;
    const struct {
        const char *title;
        std::function<void(Fields &)> change;
        GptFault fault;
    } cases[] = {
        {"good", [](Fields &) {}, GptFault::none},
        {"the primary's own LBA", [](Fields &f) { f.own_lba = 1; }, GptFault::own_lba},
        {"first usable 0", [](Fields &f) { f.first_usable = 0; }, GptFault::usable_range},
        {"usable range over the header", [](Fields &f) { f.last_usable = 2047; },
         GptFault::usable_range},
        {"usable range over the array", [](Fields &f) { f.last_usable = 2014 + 1; },
         GptFault::usable_range},
        {"array on the header", [](Fields &f) { f.array_lba = 2047 - 31; },
         GptFault::array_overlap},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        Sector sector{};
        Fields f = backup_fields(l);
        c.change(f);
        write_header(sector, f);
        EXPECT_EQ(check_gpt_header(sector, 2047, 2048).fault, c.fault);
    }
}

TEST(GptHeader, LargeSectors)
{
    const Layout l{4096, 512, 128, 128};
    Image image = make_image(l);
    const GptHeaderCheck check = check_gpt_header(image.sectors(1), 1, 512);
    ASSERT_EQ(check.fault, GptFault::none);
    EXPECT_EQ(check.header.sector_size, 4096u);
    const GptArrayPlace place = gpt_array_place(check.header);
    EXPECT_EQ(place.sectors, 4u);
    EXPECT_EQ(check.header.first_usable_lba, 6u);
    EXPECT_TRUE(gpt_array_crc_ok(check.header, image.array(2)));

    std::vector<std::uint8_t> sector(4096);
    // 600 would not fit a 512-byte sector but is valid in a 4096-byte one, so the limit must
    // follow the sector's real size. 4096 fills the sector exactly, and 4097 is the first size
    // refused.
    for (const std::uint32_t size : {600u, 4096u, 4097u}) {
        Fields f = primary_fields(l);
        f.header_size = size;
        write_header(sector, f);
        EXPECT_EQ(check_gpt_header(sector, 1, 512).fault,
                  size <= 4096 ? GptFault::none : GptFault::header_size)
            << size;
    }
}

struct Reads {
    Image *image;
    std::set<std::uint64_t> unreadable;
    std::vector<std::uint64_t> lbas;

    GptReader reader()
    {
        // The closure captures this, so the Reads object must stay alive and in place while the
        // reader is used. The call is recorded before the outcome is known, so failed reads appear
        // in lbas as well.
        return [this](std::uint64_t lba, std::span<std::uint8_t> out) {
            const std::size_t size = image->layout.sector_size;
            EXPECT_EQ(out.size() % size, 0u);
            lbas.push_back(lba);
            // Checks each requested sector before copying, so one bad sector fails the whole read
            // and leaves out untouched. The limit is the image's own size, even when a test
            // reports a larger disk.
            for (std::uint64_t i = 0; i < out.size() / size; ++i)
                if (lba + i >= image->layout.disk_sectors || unreadable.count(lba + i) != 0)
                    return false;
            std::span<std::uint8_t> from = image->sectors(lba, out.size() / size);
            std::copy(from.begin(), from.end(), out.begin());
            return true;
        };
    }
};

// A damaged image and the expected choice. An empty copy means neither half is usable. An empty
// backup means that half was not judged, as when the primary is good; that differs from
// GptFault::none, which means it was judged and found good.
struct ChoiceCase {
    const char *title;
    Layout layout;
    std::function<void(Image &)> damage;
    std::set<std::uint64_t> unreadable;
    std::optional<GptCopy> copy;
    GptFault primary;
    std::optional<GptFault> backup;
};

TEST(GptChoice, PrimaryUnlessDamagedThenBackup)
{
    // The backup array is at 2046 here, not 2015 as with 32 sectors. A reader that assumed the
    // usual array length would look in the wrong place.
    const Layout small{512, 2048, 4, 128}; // a one-sector array, just before the backup
    const Layout large{4096, 512, 128, 128};
    // Flips a bit without sealing again. At offset 40 of a header it changes the first usable LBA,
    // and the expected fault is the CRC's, not the usable range's.
    const auto flip = [](std::uint64_t lba, std::size_t at) {
        return [lba, at](Image &image) { image.sectors(lba)[at] ^= 0x01; };
    };
    // The unreadable sector 33 is the last of the primary array, 2 to 33, so a failure anywhere in
    // the array must reject that half. The five-entry case fills 640 of 1024 bytes and must
    // compare without the padding.
    const ChoiceCase cases[] = {
        {"both good", {}, [](Image &) {}, {}, GptCopy::primary, GptFault::none, std::nullopt},
        {"primary header damaged",
         {},
         flip(1, 40),
         {},
         GptCopy::backup,
         GptFault::header_crc,
         GptFault::none},
        {"primary array damaged",
         {},
         flip(2, 0),
         {},
         GptCopy::backup,
         GptFault::array_crc,
         GptFault::none},
        {"primary header unreadable",
         {},
         [](Image &) {},
         {1},
         GptCopy::backup,
         GptFault::unreadable,
         GptFault::none},
        {"primary array unreadable",
         {},
         [](Image &) {},
         {33},
         GptCopy::backup,
         GptFault::array_unreadable,
         GptFault::none},
        {"no primary",
         {},
         [](Image &image) { std::ranges::fill(image.sectors(1), 0); },
         {},
         GptCopy::backup,
         GptFault::signature,
         GptFault::none},
        {"both damaged",
         {},
         [](Image &image) {
             // Breaks each half in a different way, so the test can tell that both faults are
             // reported and neither replaces the other. 2047 - 32 is 2015, the backup array's
             // first sector.
             image.sectors(1)[0] = 'e';
             image.sectors(2047 - 32)[0] ^= 0x01;
         },
         {},
         std::nullopt,
         GptFault::signature,
         GptFault::array_crc},
        {"backup array unreadable",
         {},
         flip(1, 40),
         {2047 - 32},
         std::nullopt,
         GptFault::header_crc,
         GptFault::array_unreadable},
        {"backup array where its header says",
         small,
         flip(2, 0),
         {},
         GptCopy::backup,
         GptFault::array_crc,
         GptFault::none},
        {"an array that ends inside a sector",
         {512, 2048, 5, 128},
         [](Image &) {},
         {},
         GptCopy::primary,
         GptFault::none,
         std::nullopt},
        {"4096-byte sectors, primary damaged",
         large,
         flip(1, 40),
         {},
         GptCopy::backup,
         GptFault::header_crc,
         GptFault::none},
    };
    for (const ChoiceCase &c : cases) {
        SCOPED_TRACE(c.title);
        Image image = make_image(c.layout);
        c.damage(image);
        Reads reads{&image, c.unreadable, {}};
        const GptTable table =
            read_gpt(reads.reader(), c.layout.disk_sectors, c.layout.sector_size);
        EXPECT_EQ(table.copy, c.copy);
        EXPECT_EQ(table.primary, c.primary);
        EXPECT_EQ(table.backup, c.backup);
        // With no half chosen there is no header or array to compare.
        if (!table.copy)
            continue;
        const std::uint64_t last = c.layout.disk_sectors - 1;
        const Fields want =
            *table.copy == GptCopy::primary ? primary_fields(c.layout) : backup_fields(c.layout);
        EXPECT_EQ(table.header.own_lba, want.own_lba);
        EXPECT_EQ(table.header.array_lba, want.array_lba);
        std::span<std::uint8_t> array = image.array(want.array_lba);
        // Compares lengths too: the table must hold exactly the entries' bytes, not whole sectors.
        EXPECT_TRUE(std::ranges::equal(table.array, array));
        if (*table.copy == GptCopy::backup) {
            // The chosen array must be the last thing read, at the place its own header gives. The
            // next check confirms that the backup header was looked for in the disk's last sector.
            EXPECT_EQ(reads.lbas.back(), want.array_lba);
            EXPECT_NE(std::ranges::find(reads.lbas, last), reads.lbas.end());
        }
    }
}

// The backup half of a table read from its primary: where the primary puts
// it while that lies on the disk (a disk that grew keeps its backup there),
// else the disk's last sector.
TEST(GptChoice, BackupHalfOfAGoodPrimary)
{
    // In the grown-disk case the run sees 4096 sectors but the backup is still found at 2047. An
    // AlternateLBA of 5000 is off the disk, and 1 is the primary itself, so both fall back to the
    // last sector, again 2047.
    const struct {
        const char *title;
        std::uint64_t disk_sectors; // as the run sees the disk
        bool zeroed;
        std::uint64_t other_lba; // the primary's AlternateLBA
        std::uint64_t place;
        GptFault fault;
    } cases[] = {
        {"both good", 2048, false, 2047, 2047, GptFault::none},
        {"backup zeroed", 2048, true, 2047, 2047, GptFault::signature},
        {"the disk grew", 4096, false, 2047, 2047, GptFault::none},
        {"AlternateLBA past the end", 2048, false, 5000, 2047, GptFault::none},
        {"AlternateLBA the primary's own", 2048, true, 1, 2047, GptFault::signature},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        Image image = make_image(Layout{});
        if (c.zeroed)
            std::ranges::fill(image.sectors(2047), 0);
        // Rebuilds the primary header with the tested other_lba. The array CRC must be set again,
        // as primary_fields leaves it at zero and the primary would then not be chosen.
        Fields primary = primary_fields(image.layout);
        primary.other_lba = c.other_lba;
        primary.array_crc = crc_of(image.array(2));
        write_header(image.sectors(1), primary);
        Reads reads{&image, {}, {}};
        const GptTable table = read_gpt(reads.reader(), c.disk_sectors, 512);
        ASSERT_EQ(table.copy, GptCopy::primary);
        const std::uint64_t place = gpt_backup_place(table.header, c.disk_sectors);
        EXPECT_EQ(place, c.place);
        EXPECT_EQ(gpt_half_fault(reads.reader(), place, c.disk_sectors, 512), c.fault);
    }
}

TEST(GptChoice, DisksTooSmallForATable)
{
    // The image stays a full, valid disk of 2048 sectors and only the reported size shrinks. The
    // refusal must therefore come from that size, not from failing reads. For 0 sectors, a last
    // LBA computed as size minus one would wrap.
    for (const std::uint64_t sectors : {0u, 1u, 2u}) {
        SCOPED_TRACE(sectors);
        Image image = make_image(Layout{});
        Reads reads{&image, {}, {}};
        const GptTable table = read_gpt(reads.reader(), sectors, 512);
        EXPECT_EQ(table.copy, std::nullopt);
        EXPECT_NE(table.primary, GptFault::none);
        EXPECT_NE(table.backup, GptFault::none);
    }
}

TEST(GptEntries, FieldsOfTheArray)
{
    Image image = make_image(Layout{});
    const GptHeader h = check_gpt_header(image.sectors(1), 1, 2048).header;
    std::span<std::uint8_t> array = image.array(2);

    const GptEntry esp = gpt_entry(h, array, 0);
    EXPECT_TRUE(gpt_entry_used(esp));
    EXPECT_EQ(guid_text(esp.type_guid), "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
    EXPECT_EQ(esp.unique_guid, ESP_UNIQUE);
    EXPECT_EQ(esp.first_lba, 34u);
    EXPECT_EQ(esp.last_lba, 43u);
    EXPECT_EQ(esp.attributes, 1u);
    EXPECT_EQ(gpt_name_utf8(esp.name), "EFI system");

    const GptEntry data = gpt_entry(h, array, 1);
    EXPECT_EQ(data.type_guid, LINUX_TYPE);
    EXPECT_EQ(data.last_lba, 2014u);
    EXPECT_EQ(data.attributes, 0x8000000000000000u);
    // The literal is split because a hex escape takes in every hex digit that follows: the e of
    // "es" would otherwise become part of \xA9.
    EXPECT_EQ(gpt_name_utf8(data.name), "donn\xC3\xA9"
                                        "es");

    // Entries 2 and 127 were never written, so they are all zero; 127 is also the highest valid
    // index.
    EXPECT_FALSE(gpt_entry_used(gpt_entry(h, array, 2)));
    EXPECT_FALSE(gpt_entry_used(gpt_entry(h, array, 127)));
}

TEST(GptEntries, WiderEntriesKeepTheirPlace)
{
    Layout l;
    l.entry_size = 256;
    l.entry_count = 64;
    Image image = make_image(l);
    const GptHeaderCheck check = check_gpt_header(image.sectors(1), 1, 2048);
    ASSERT_EQ(check.fault, GptFault::none);
    // The second entry starts at byte 256. A reader stepping by 128 would land in the zeroed tail
    // of the first entry and miss the type.
    EXPECT_EQ(gpt_entry(check.header, image.array(2), 1).type_guid, LINUX_TYPE);
}

TEST(GptEntriesDeathTest, IndexGuardStaysInReleaseBuilds)
{
    Image image = make_image(Layout{});
    const GptHeader h = check_gpt_header(image.sectors(1), 1, 2048).header;
    // Index 128 is one past the last entry. The next check uses a valid index with too little
    // data: entry 10 begins at byte 1280, beyond the 1000 given. EXPECT_DEATH runs each call in a
    // child process, so the test itself carries on.
    EXPECT_DEATH(gpt_entry(h, image.array(2), 128), "index < header.entry_count");
    EXPECT_DEATH(gpt_entry(h, image.array(2).first(1000), 10), "array.size()");
}

struct NameCase {
    const char *title;
    std::u16string units;
    std::string utf8;
};

TEST(GptEntries, NameAsUtf8)
{
    // The explicit length 9 keeps the zero inside "root\0junk", where the literal alone would end
    // at it. U+07FF and U+0800 are the limits between two and three bytes. An unpaired surrogate
    // becomes EF BF BD, the replacement character U+FFFD; of two highs before a low, only the
    // first is replaced, since D83D DE00 still pairs to U+1F600. A high surrogate in the last unit
    // must not make the reader look past the array.
    const NameCase cases[] = {
        {"ASCII up to the first zero", std::u16string(u"root\0junk", 9), "root"},
        {"empty", u"", ""},
        {"two and three bytes", u"\u00e9\u20ac\u07ff\u0800\uffff",
         "\xC3\xA9\xE2\x82\xAC\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {"a surrogate pair", u"a\U0001F600b",
         "a\xF0\x9F\x98\x80"
         "b"},
        {"the highest pair", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {"a lone high surrogate", std::u16string{0xD83D, u'x'}, "\xEF\xBF\xBDx"},
        {"a lone low surrogate", std::u16string{u'x', 0xDE00}, "x\xEF\xBF\xBD"},
        {"two high surrogates then a low", std::u16string{0xD83D, 0xD83D, 0xDE00},
         "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        // raw here: the listing escapes them
        {"control characters", std::u16string{0x01, 0x1F, u' ', 0x7F, 0x80, 0x9F, 0xA0},
         "\x01\x1F \x7F\xC2\x80\xC2\x9F\xC2\xA0"},
        {"all 36 units, no zero", std::u16string(36, u'n'), std::string(36, 'n')},
        {"a high surrogate in the last unit", std::u16string(35, u'n') + char16_t{0xD800},
         std::string(35, 'n') + "\xEF\xBF\xBD"},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.title);
        // Starts as zeros, so a name shorter than the field ends at the first untouched unit. The
        // size assertion has to come before the copy, which would otherwise overrun the array.
        std::array<std::uint16_t, GPT_NAME_UNITS> name{};
        ASSERT_LE(c.units.size(), name.size());
        std::copy(c.units.begin(), c.units.end(), name.begin());
        EXPECT_EQ(gpt_name_utf8(name), c.utf8);
    }
}

Sector mbr_of(std::initializer_list<std::uint8_t> types)
{
    Sector mbr{};
    // The partition table starts at 446 and the type is byte 4 of each 16-byte entry, so the types
    // fall at 450, 466, 482 and 498. Pass at most four: a fifth would fall at 514, beyond the
    // signature at 510.
    std::size_t at = 446 + 4;
    for (const std::uint8_t type : types) {
        mbr[at] = type;
        mbr[at + 8] = 1; // every entry has a size: only the type decides
        at += 16;
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    return mbr;
}

// Hybrid needs both an 0xEE entry and one of another non-zero type. Type 0x00 counts as empty even
// with a size set, several 0xEE entries alone do not qualify, and the slot holding 0xEE makes no
// difference.
TEST(HybridMbr, AnEeEntryBesideOthers)
{
    EXPECT_FALSE(is_hybrid_mbr(mbr_of({0xEE})));
    EXPECT_FALSE(is_hybrid_mbr(mbr_of({0x00, 0x00, 0x00, 0xEE})));
    EXPECT_FALSE(is_hybrid_mbr(mbr_of({0xEE, 0xEE})));
    EXPECT_FALSE(is_hybrid_mbr(mbr_of({0x83, 0x07})));
    EXPECT_TRUE(is_hybrid_mbr(mbr_of({0xEE, 0x83})));
    EXPECT_TRUE(is_hybrid_mbr(mbr_of({0x0C, 0x00, 0x00, 0xEE})));
}

} // namespace

// --- one half rebuilt from the other

namespace
{

// First LBAs of one half's header and array. By default the primary is {1, 2} and the backup
// {2047, 2015}.
struct Half {
    std::uint64_t header;
    std::uint64_t array;
};

Half half_of(const Layout &l, GptCopy copy)
{
    if (copy == GptCopy::primary)
        return {1, 2};
    return {l.disk_sectors - 1, l.disk_sectors - 1 - l.array_sectors()};
}

GptCopy other(GptCopy copy)
{
    return copy == GptCopy::primary ? GptCopy::backup : GptCopy::primary;
}

// Hands over only the source half, with its array as whole sectors including any padding. The
// image's layout supplies the places, so they stay right even when a test has damaged the source
// header.
GptRebuild rebuild_from(Image &image, GptCopy source)
{
    const Half from = half_of(image.layout, source);
    return rebuild_gpt_half(source, image.sectors(from.header),
                            image.sectors(from.array, image.layout.array_sectors()),
                            image.layout.disk_sectors);
}

} // namespace

// A partitioner's two halves agree byte for byte on the places they share,
// so the half rebuilt from the other is the one that was lost, whole.
TEST(GptRebuild, EachHalfFromTheOtherAsItWas)
{
    for (const Layout &l : {Layout{}, Layout{4096, 512, 128, 128}, Layout{512, 2048, 4, 128}}) {
        for (GptCopy source : {GptCopy::backup, GptCopy::primary}) {
            SCOPED_TRACE(::testing::Message()
                         << l.sector_size << "-byte sectors, from the "
                         << (source == GptCopy::primary ? "primary" : "backup"));
            Image image = make_image(l);
            const Half to = half_of(l, other(source));
            // Copies the lost half before it is wiped. These must be vectors, while array below
            // stays a live view: the zeros and later the rebuilt entries go through it into the
            // image.
            const std::vector<std::uint8_t> header(image.sectors(to.header).begin(),
                                                   image.sectors(to.header).end());
            const std::span<std::uint8_t> array = image.sectors(to.array, l.array_sectors());
            const std::vector<std::uint8_t> entries(array.begin(), array.end());
            std::fill(array.begin(), array.end(), 0);
            std::fill(image.sectors(to.header).begin(), image.sectors(to.header).end(), 0);

            const GptRebuild rebuilt = rebuild_from(image, source);
            ASSERT_EQ(rebuilt.fault, GptRebuildFault::none);
            EXPECT_EQ(rebuilt.header_lba, to.header);
            EXPECT_EQ(rebuilt.array_lba, to.array);
            // Compares the whole sector, so the header's own CRC, its swapped places and the zeros
            // behind it must all come out as they were.
            EXPECT_EQ(rebuilt.header, header);
            EXPECT_EQ(rebuilt.array, entries);

            // Written back, the target is a valid half that the rebuild finds the same.
            std::copy(rebuilt.header.begin(), rebuilt.header.end(),
                      image.sectors(to.header).begin());
            std::copy(rebuilt.array.begin(), rebuilt.array.end(), array.begin());
            EXPECT_EQ(check_gpt_target(rebuilt, image.sectors(to.header), array, l.disk_sectors),
                      GptRebuildFault::target_same);
        }
    }
}

TEST(GptRebuild, RefusedForEachReason)
{
    const Layout l;
    // Sums the current entries, applies the change and seals, so both CRCs hold and only the
    // changed field can cause a refusal. Any edit to the array has to come before this call.
    const auto reseal_primary = [&l](Image &image, const std::function<void(Fields &)> &change) {
        Fields f = primary_fields(l);
        f.array_crc = crc_of(image.array(2));
        change(f);
        write_header(image.sectors(1), f);
    };
    // source_fault stays none where the source is valid in itself and only the target is the
    // problem. A last usable sector of 2020 is such a case: it passes as a primary, but the
    // rebuilt array would occupy 2015 to 2046. With 2048 the source's own range already leaves the
    // disk.
    const struct {
        const char *title;
        GptCopy source;
        std::function<void(Image &)> damage;
        GptRebuildFault fault;
        GptFault source_fault;
        // Counts from 1, so array index 2 is reported as 3 and index 127 as 128. Zero means that
        // no partition is to blame.
        std::uint32_t partition = 0;
    } cases[] = {
        {"no header at the source", GptCopy::backup,
         [&](Image &image) { image.sectors(2047)[0] = 'X'; }, GptRebuildFault::source_header,
         GptFault::signature},
        {"the source header's CRC-32", GptCopy::primary,
         [](Image &image) { image.sectors(1)[40] ^= 1; }, GptRebuildFault::source_header_crc,
         GptFault::header_crc},
        {"the source array's CRC-32", GptCopy::backup,
         [](Image &image) { image.sectors(2047 - 32)[60] ^= 1; }, GptRebuildFault::source_array_crc,
         GptFault::array_crc},
        {"the source's usable range past the disk", GptCopy::primary,
         [&](Image &image) { reseal_primary(image, [](Fields &f) { f.last_usable = 2048; }); },
         GptRebuildFault::source_fields, GptFault::usable_range},
        {"the usable range would hold the rebuilt array", GptCopy::primary,
         [&](Image &image) { reseal_primary(image, [](Fields &f) { f.last_usable = 2020; }); },
         GptRebuildFault::source_fields, GptFault::none},
        {"a backup named before the disk's last sector", GptCopy::primary,
         [&](Image &image) { reseal_primary(image, [](Fields &f) { f.other_lba = 2000; }); },
         GptRebuildFault::backup_not_last, GptFault::none},
        {"a backup named past the disk's end", GptCopy::primary,
         [&](Image &image) { reseal_primary(image, [](Fields &f) { f.other_lba = 4095; }); },
         GptRebuildFault::backup_not_last, GptFault::none},
        {"a partition over the primary's place", GptCopy::backup,
         [&](Image &image) {
             // Adds a third entry covering 30 to 40, which meets the primary array's sectors 2 to
             // 33. Both backup CRCs are then renewed, in the order array, header, or the refusal
             // would be about a CRC instead.
             const std::uint64_t array = 2047 - 32;
             write_entry(image.array(array).subspan(2 * 128), LINUX_TYPE, ESP_UNIQUE, 30, 40, 0,
                         u"over");
             Fields f = backup_fields(l);
             f.array_crc = crc_of(image.array(array));
             write_header(image.sectors(2047), f);
         },
         GptRebuildFault::partition_over_target, GptFault::none, 3},
        {"a partition over the backup's header", GptCopy::primary,
         [&](Image &image) {
             // Uses the last entry of the array, so the search for an overlap has to go through
             // all 128. The partition is the single sector 2047, where the backup header belongs.
             write_entry(image.array(2).subspan(127 * 128), LINUX_TYPE, ESP_UNIQUE, 2047, 2047, 0,
                         u"end");
             reseal_primary(image, [](Fields &) {});
         },
         GptRebuildFault::partition_over_target, GptFault::none, 128},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        Image image = make_image(l);
        c.damage(image);
        const GptRebuild rebuilt = rebuild_from(image, c.source);
        EXPECT_EQ(rebuilt.fault, c.fault);
        EXPECT_EQ(rebuilt.source_fault, c.source_fault);
        EXPECT_EQ(rebuilt.partition, c.partition);
        // A refused rebuild carries no header bytes that could be written by mistake.
        EXPECT_TRUE(rebuilt.header.empty());
    }
}

TEST(GptRebuild, TheTargetAsItIsNow)
{
    const Layout l;
    Image image = make_image(l);
    const GptRebuild rebuilt = rebuild_from(image, GptCopy::backup);
    ASSERT_EQ(rebuilt.fault, GptRebuildFault::none);
    // Reads the image anew at each call, while rebuilt stays as it was first made. Each step below
    // changes the primary and asks again.
    const auto target = [&] {
        return check_gpt_target(rebuilt, image.sectors(1), image.sectors(2, 32), 2048);
    };
    EXPECT_EQ(target(), GptRebuildFault::target_same);

    // Another name in the primary, sealed: a valid half that differs.
    write_entry(image.array(2), ESP_TYPE, ESP_UNIQUE, 34, 43, 1, u"renamed");
    // Both CRCs must be renewed after the entry changes. Otherwise the half would count as damaged
    // and give none instead of target_valid.
    Fields f = primary_fields(l);
    f.array_crc = crc_of(image.array(2));
    write_header(image.sectors(1), f);
    EXPECT_EQ(target(), GptRebuildFault::target_valid);

    // Damaged, or unread: nothing stands in the rebuild's way.
    image.sectors(2)[0] ^= 1;
    EXPECT_EQ(target(), GptRebuildFault::none);
    // An empty span stands for an array that was not read, and gives the same answer as a damaged
    // one.
    EXPECT_EQ(check_gpt_target(rebuilt, image.sectors(1), {}, 2048), GptRebuildFault::none);
    std::fill(image.sectors(1).begin(), image.sectors(1).end(), 0);
    EXPECT_EQ(target(), GptRebuildFault::none);
}
