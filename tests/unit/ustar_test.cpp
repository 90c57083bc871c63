/*
 * Tests the tar writer and reader against each other and against archives built by hand. What
 * tar_add and tar_end write is read back with tar_list and also compared byte by byte at fixed
 * header offsets. The Header struct makes blocks the writer does not produce, such as GNU and pax
 * forms, and must be sealed after its last change so that the checksum fits. The damage tests
 * start from one good archive, change a copy of it in one way and expect a certain fault, its
 * offset and the number of members read before it.
 */
#include "mbr/ustar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

Bytes pattern(std::size_t size)
{
    // Neighbouring bytes differ by 7 and the values repeat only after 256 bytes, so data read from
    // a slightly wrong offset does not compare equal.
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return out;
}

// A header as other writers lay it out, sealed with its checksum.
struct Header {
    Bytes block = Bytes(TAR_BLOCK, 0);

    // Numbers are octal text with a NUL after them: a size of 10 becomes "00000000012" in the
    // 12-byte field at 124. The name is not checked for length; 100 bytes fill its field with no
    // NUL, and longer ones would run into the mode at 100.
    explicit Header(const std::string &name, std::size_t size = 0, char type = '0',
                    bool gnu = false)
    {
        text(0, name);
        text(100, "0000644");
        text(108, "0001750");
        text(116, "0001750");
        char field[16];
        std::snprintf(field, sizeof field, "%011zo", size);
        text(124, field);
        text(136, "14512345670");
        block[156] = static_cast<std::uint8_t>(type);
        // GNU's magic is seven characters and the literal's own NUL. The POSIX literal is split
        // because "\000" in one piece would be a single octal escape, not a NUL and two zeros.
        if (gnu)
            std::memcpy(block.data() + 257, "ustar  ", 8);
        else
            std::memcpy(block.data() + 257,
                        "ustar\0"
                        "00",
                        8);
    }
    // Replaces s.size() bytes and no more, so the tail of a longer old value stays: "tar" over
    // "ustar" leaves "tarar". Any earlier checksum no longer fits afterwards, hence seal() comes
    // last.
    void text(std::size_t at, const std::string &s)
    {
        std::fill(block.begin() + static_cast<std::ptrdiff_t>(at),
                  block.begin() + static_cast<std::ptrdiff_t>(at + s.size()), 0);
        std::memcpy(block.data() + at, s.data(), s.size());
    }
    // The checksum is the sum of the block's bytes with its own eight bytes taken as blanks, so
    // they are blanked first, which also lets a block be sealed again. Six digits are enough, as
    // 512 * 255 is 377000 in octal. Seven bytes are copied, digits and NUL, and the eighth stays
    // blank.
    Header &seal()
    {
        std::fill_n(block.begin() + 148, 8, ' ');
        unsigned sum = 0;
        for (std::uint8_t b : block)
            sum += b;
        char field[8];
        std::snprintf(field, sizeof field, "%06o", sum);
        std::memcpy(block.data() + 148, field, 7);
        return *this;
    }
};

void append(Bytes &archive, const Bytes &block)
{
    archive.insert(archive.end(), block.begin(), block.end());
}

void append_data(Bytes &archive, const Bytes &data)
{
    // The padding comes from the data's size, so the archive must end on a block boundary before
    // the call. 600 bytes leave 88 in the last block and get 424 zeros; the outer remainder keeps
    // whole blocks, and empty data, from getting an extra 512.
    append(archive, data);
    archive.resize(archive.size() + (TAR_BLOCK - data.size() % TAR_BLOCK) % TAR_BLOCK, 0);
}

Bytes end_blocks()
{
    return Bytes(2 * TAR_BLOCK, 0);
}

std::string data_of(const Bytes &archive, const TarMember &m)
{
    return std::string(archive.begin() + static_cast<std::ptrdiff_t>(m.data),
                       archive.begin() + static_cast<std::ptrdiff_t>(m.data + m.size));
}

} // namespace

TEST(UstarWriter, MembersReadBackWithTheirBytes)
{
    const std::string longest(TAR_NAME_MAX, 'n');
    const struct {
        std::string name;
        Bytes data;
    } members[] = {
        {"kelmo-set.json", bytes_of("{\"version\": 1}\n")},
        {"00000000000000000000-mbr.bin", pattern(512)},
        {"empty.bin", {}},
        {longest, pattern(513)},
    };
    Bytes archive;
    for (const auto &m : members)
        ASSERT_EQ(tar_add(archive, m.name, m.data, 1798667383), TarAddFault::none) << m.name;
    tar_end(archive);
    // Each header a block, data padded to whole blocks, two zero blocks.
    EXPECT_EQ(archive.size(), TAR_BLOCK * (4 + 1 + 1 + 0 + 2 + 2));

    const TarListing listing = tar_list(archive);
    ASSERT_EQ(listing.fault, TarFault::none);
    ASSERT_EQ(listing.members.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const TarMember &got = listing.members[i];
        EXPECT_EQ(got.name, members[i].name);
        EXPECT_EQ(got.size, members[i].data.size());
        EXPECT_EQ(data_of(archive, got),
                  std::string(members[i].data.begin(), members[i].data.end()));
        EXPECT_EQ(got.mtime, 1798667383u);
        EXPECT_EQ(got.mode, 0644u);
        EXPECT_TRUE(tar_is_file(got));
    }

    // The fields as POSIX writes them, for tools that read only those.
    const auto field = [&](std::size_t at, std::size_t size) {
        // The first member's header starts the archive, so offsets here are header offsets. The
        // expected strings carry explicit lengths because they contain NULs.
        return std::string(archive.begin() + static_cast<std::ptrdiff_t>(at),
                           archive.begin() + static_cast<std::ptrdiff_t>(at + size));
    };
    EXPECT_EQ(field(100, 8), std::string("0000644\0", 8));
    EXPECT_EQ(field(108, 16), std::string("0000000\0"
                                          "0000000\0",
                                          16));
    EXPECT_EQ(field(124, 12), std::string("00000000017\0", 12));
    EXPECT_EQ(field(156, 1), "0");
    EXPECT_EQ(field(257, 8), std::string("ustar\0"
                                         "00",
                                         8));
    EXPECT_EQ(field(154, 2), std::string("\0 ", 2));
}

TEST(UstarWriter, RefusesWhatUstarCannotHold)
{
    const struct {
        std::string name;
        std::uint64_t mtime;
        TarAddFault fault;
    } cases[] = {
        {"", 0, TarAddFault::name_empty},
        {std::string(TAR_NAME_MAX + 1, 'n'), 0, TarAddFault::name_too_long},
        {std::string("a\0b", 3), 0, TarAddFault::name_nul},
        {"late.bin", TAR_NUMBER_MAX + 1, TarAddFault::time_out_of_range},
        {"last.bin", TAR_NUMBER_MAX, TarAddFault::none},
    };
    for (const auto &c : cases) {
        // Bytes already in the archive show that a refused member leaves it as it was, with no
        // half-written header.
        Bytes archive = bytes_of("before");
        const Bytes data = pattern(10);
        EXPECT_EQ(tar_add(archive, c.name, data, c.mtime), c.fault) << c.name.size();
        if (c.fault != TarAddFault::none) {
            EXPECT_EQ(archive, bytes_of("before"));
        }
    }
}

TEST(UstarReader, ReadsOtherWritersForms)
{
    Bytes archive;
    // GNU tar's own format: its magic, no prefix.
    Header gnu("gnu.bin", 5, '0', true);
    // In POSIX's format this offset holds the prefix; under GNU's magic it must not end up in the
    // name.
    gnu.text(345, "ignored");
    append(archive, gnu.seal().block);
    append_data(archive, bytes_of("hello"));
    // POSIX's prefix joins the name.
    Header prefixed("name.bin", 3);
    prefixed.text(345, "some/dir");
    append(archive, prefixed.seal().block);
    append_data(archive, bytes_of("abc"));
    // A pax header's path and size replace the header's; its other keys are skipped.
    const std::string pax = "30 mtime=1798667383.633679403\n21 path=pax/long.bin\n10 size=4\n";
    // A pax record starts with its own length, counting the digits, the blank and the line end:
    // "10 size=4\n" is 10 bytes. The next header claims 99 bytes, but the record's 4 must win, or
    // the data would read on into the padding.
    append(archive, Header("./PaxHeaders/long.bin", pax.size(), 'x').seal().block);
    append_data(archive, bytes_of(pax));
    append(archive, Header("long.bin", 99).seal().block);
    append_data(archive, bytes_of("pax!"));
    // A GNU long name names the member after it.
    const std::string long_name(150, 'L');
    // The size counts the name's closing NUL, which must not appear in the listed name. The header
    // after it holds just the first 100 characters.
    append(archive, Header("././@LongLink", long_name.size() + 1, 'L', true).seal().block);
    append_data(archive, bytes_of(long_name + '\0'));
    append(archive, Header(long_name.substr(0, 100), 0, '0', true).seal().block);
    // A directory has no data whatever its size field says; base-256 numbers.
    Header dir("dir/", 1024, '5');
    // The high bit of the first byte marks a binary number, here 1 in the last byte. The fill
    // clears the octal digits left by the constructor and covers byte 115 too, so that byte is set
    // after it.
    dir.block[108] = 0x80;
    std::fill_n(dir.block.begin() + 109, 7, 0);
    dir.block[115] = 0x01;
    append(archive, dir.seal().block);
    // Fields with leading blanks and a blank at their end, the old way.
    Header old("old.bin", 0);
    old.text(124, "          2 ");
    append(archive, old.seal().block);
    append_data(archive, bytes_of("ok"));
    append(archive, end_blocks());

    const TarListing listing = tar_list(archive);
    ASSERT_EQ(listing.fault, TarFault::none);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"gnu.bin", "hello"},
        {"some/dir/name.bin", "abc"},
        {"pax/long.bin", "pax!"},
        {long_name, ""},
        {"dir/", ""},
        {"old.bin", "ok"},
    };
    ASSERT_EQ(listing.members.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(listing.members[i].name, want[i].first);
        EXPECT_EQ(data_of(archive, listing.members[i]), want[i].second) << want[i].first;
    }
    EXPECT_FALSE(tar_is_file(listing.members[4]));
}

TEST(UstarReader, RefusesDamagedArchives)
{
    Bytes good;
    ASSERT_EQ(tar_add(good, "a.bin", pattern(600), 0), TarAddFault::none);
    ASSERT_EQ(tar_add(good, "b.bin", pattern(10), 0), TarAddFault::none);
    tar_end(good);
    // The first member takes a header and two blocks for its 600 bytes, so the second header
    // starts at 1536, its data at 2048 and the end blocks at 2560.
    const std::size_t second = 3 * TAR_BLOCK;
    const auto change = [](std::size_t at, std::uint8_t value) {
        return [at, value](Bytes &b) { b[at] = value; };
    };
    const auto cut = [](std::size_t size) { return [size](Bytes &b) { b.resize(size); }; };
    const auto replace_second = [second](const Header &h) {
        // The header is captured by value: the damage runs later, when the one passed in may be
        // gone.
        return [second, h](Bytes &b) {
            std::copy(h.block.begin(), h.block.end(),
                      b.begin() + static_cast<std::ptrdiff_t>(second));
        };
    };
    // The second header with one field changed, sealed again.
    const auto second_field = [&](std::size_t at, const std::string &text) {
        // Sealing again makes the reader meet the bad field itself, not a checksum fault.
        Header h("b.bin", 10);
        h.text(at, text);
        return replace_second(h.seal());
    };
    // A pax header of one record in the second member's place.
    const auto pax_second = [&](const std::string &record) {
        // The record's size goes into the header, and its bytes overwrite the start of the old
        // member's data. Both records used below state their true length, 12 and 11, so the fault
        // lies in the missing line end or in the value.
        const auto header = replace_second(Header("pax", record.size(), 'x').seal());
        return [header, record, second](Bytes &b) {
            header(b);
            std::copy(record.begin(), record.end(),
                      b.begin() + static_cast<std::ptrdiff_t>(second + TAR_BLOCK));
        };
    };
    // `at` is the start of the header concerned, even when the data is what is cut short, or where
    // the end blocks should begin. `members` counts those listed before the fault; a fault in the
    // second header still leaves the first member.
    const struct {
        const char *title;
        std::function<void(Bytes &)> damage;
        TarFault fault;
        std::uint64_t at;
        std::size_t members;
    } cases[] = {
        {"a header cut short", cut(second + 100), TarFault::truncated, second, 1},
        {"data cut short", cut(second + TAR_BLOCK + 5), TarFault::truncated, second, 1},
        {"no end blocks", cut(second + 2 * TAR_BLOCK), TarFault::no_end, second + 2 * TAR_BLOCK, 2},
        {"a lone zero block", cut(second + 3 * TAR_BLOCK), TarFault::no_end, second + 2 * TAR_BLOCK,
         2},
        {"a byte of a name", change(second + 1, 'X'), TarFault::checksum, second, 1},
        {"a digit of the size", change(second + 134, '3'), TarFault::checksum, second, 1},
        {"another writer's header in its place", replace_second(Header("b.bin", 10).seal()),
         TarFault::none, 0, 2},
        {"no magic", second_field(257, "tar"), TarFault::magic, second, 1},
        {"a size that is no octal number", second_field(124, "0000000001a"), TarFault::number,
         second, 1},
        {"a digit after the end of a number", second_field(100, "644 7"), TarFault::number, second,
         1},
        {"a checksum that is no number", change(second + 148, 'z'), TarFault::number, second, 1},
        {"an empty name", replace_second(Header("", 10).seal()), TarFault::name, second, 1},
        {"a size past the end", replace_second(Header("b.bin", 1 << 20).seal()),
         TarFault::truncated, second, 1},
        {"a pax record without its line end", pax_second("12 path=abc "), TarFault::extension,
         second, 1},
        {"a pax size that is no number", pax_second("11 size=-1\n"), TarFault::extension, second,
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        Bytes archive = good;
        c.damage(archive);
        const TarListing listing = tar_list(archive);
        EXPECT_EQ(listing.fault, c.fault);
        EXPECT_EQ(listing.fault_at, c.at);
        EXPECT_EQ(listing.members.size(), c.members);
    }
    EXPECT_EQ(tar_list({}).fault, TarFault::no_end);
}
