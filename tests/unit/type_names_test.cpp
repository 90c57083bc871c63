/*
 * Writes small type-name files to a scratch path, loads each with load_type_names and compares the
 * global tables with what the case expects. Byte ids land in type_names and GUID records in
 * guid_type_names. Both tables outlive a test, so each test empties what it uses before loading.
 * The cases are rows of data: the byte-id rows run as separate parameterized tests, the GUID rows
 * in one loop.
 */
#include "files/type_name_file.h"
#include "mbr/type_names.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace
{

// One filled slot of type_names. Rows are looked up by id, so their order in a case doesn't
// matter.
struct Expected {
    unsigned id;
    std::string name;
    std::string description;
};

struct LoaderCase {
    const char *title;
    std::string file;
    std::vector<Expected> entries; // every other entry stays empty
};

// Joins two strings around a zero byte. A plain literal with the zero inside would be cut there
// when turned into a std::string.
std::string with_nul(const char *before, const char *after)
{
    return std::string(before) + '\0' + after;
}

// The head "01 Long " is 8 characters, and 8 + 502 = 510, so the first piece ends right before
// "02" and the rest parses as a record of its own.
const std::string LONG_LINE = "01 Long " + std::string(502, 'x') + "02 Second rest\n";
// Here 1 + 509 = 510: the hash covers only the first piece, and "06 FAT16" after it is stored as a
// record.
const std::string LONG_COMMENT = "#" + std::string(509, 'y') + "06 FAT16\n";

// Name and description are replaced separately: "07 Old first words" followed by "07 NTFS" leaves
// the name NTFS with the description "first words". A row's position gives its test name, so
// inserting a row renumbers those after it.
const LoaderCase CASES[] = {
    {"empty file", "", {}},
    {"comments and blank lines", "# type names\n\n   \t\n  # indented comment\n", {}},
    {"three fields", "83 Linux Linux native\n", {{0x83, "Linux", "Linux native"}}},
    {"two fields set the name", "82 swap\n", {{0x82, "swap", ""}}},
    {"an id alone stores nothing", "83\n83   \n", {}},
    {"ids in any case, with prefix or trailing letters",
     "0x0c FAT32L lba\n0bh FAT32 chs\na5 FreeBSD bsd\n",
     {{0x0B, "FAT32", "chs"}, {0x0C, "FAT32L", "lba"}, {0xA5, "FreeBSD", "bsd"}}},
    {"leading white space", " \t 07 NTFS New Technology\n", {{0x07, "NTFS", "New Technology"}}},
    {"tabs between the fields", "06\tFAT16\tDOS 3.31+\n", {{0x06, "FAT16", "DOS 3.31+"}}},
    {"name then comment keeps the earlier description",
     "07 Old first words\n07 NTFS   # no description\n",
     {{0x07, "NTFS", "first words"}}},
    {"blanks before a comment or the line feed stay",
     "06 FAT16 big disk  # c\n0e FAT16L lba  \n",
     {{0x06, "FAT16", "big disk  "}, {0x0E, "FAT16L", "lba  "}}},
    {"a hash ends the description", "06 FAT16 a#b\n", {{0x06, "FAT16", "a"}}},
    {"later lines replace earlier ones",
     "83 Old old text\n83 Linux\n83 Linux2 new text\n",
     {{0x83, "Linux2", "new text"}}},
    {"long lines are parsed in pieces of 510",
     LONG_LINE,
     {{0x01, "Long", std::string(502, 'x')}, {0x02, "Second", "rest"}}},
    {"so are long comment lines", LONG_COMMENT, {{0x06, "FAT16", ""}}},
    {"last line without a line feed",
     "0f Ext extended\n0e FAT16L last",
     {{0x0E, "FAT16L", "last"}, {0x0F, "Ext", "extended"}}},
    {"last line ending in a blank loses one character", "0f Ext ext  ", {{0x0F, "Ext", "ext "}}},
    {"a zero byte ends the line",
     with_nul("05 Ext", "ended desc\n83 Linux x\n"),
     {{0x05, "Ext", ""}, {0x83, "Linux", "x"}}},
    {"CRLF line ends",
     "83 Linux native\r\n82 swap\r\n",
     {{0x82, "swap", ""}, {0x83, "Linux", "native"}}},
    {"a lone carriage return is white space", "83 Li\rnux\n", {{0x83, "Li", "nux"}}},
    {"ids outside the table and lines without one are skipped",
     "83 Linux x\n100 Big big\n-1 Neg neg\nzz Word word\n#0 Hidden h\n",
     {{0x83, "Linux", "x"}}},
    {"a byte-order mark before the first record",
     "\xEF\xBB\xBF"
     "83 Linux x\n82 swap\n",
     {{0x82, "swap", ""}, {0x83, "Linux", "x"}}},
    {"a byte-order mark elsewhere is text",
     "83 Linux x\n\xEF\xBB\xBF"
     "82 swap\n",
     {{0x83, "Linux", "x"}}},
    {"the mark alone", "\xEF\xBB\xBF", {}},
    {"a file shorter than a mark", "7", {}},
    {"id zero and FF",
     "0 Empty unused\nff BBT bad blocks\n",
     {{0x00, "Empty", "unused"}, {0xFF, "BBT", "bad blocks"}}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LoaderCase. It makes a failure show the title instead of the raw bytes.
void PrintTo(const LoaderCase &c, std::ostream *out)
{
    *out << c.title;
}

class TypeNames : public ::testing::TestWithParam<LoaderCase>
{
  protected:
    void SetUp() override { path = scratch_path("type-names"); }
    void TearDown() override { fs::remove(path); }
    fs::path path;
};

TEST_P(TypeNames, LoadsWhatTheLinesGive)
{
    const LoaderCase &c = GetParam();
    {
        // Binary mode keeps carriage returns and line feeds exactly as the case spells them. The
        // inner scope closes the stream, so the bytes are flushed before the loader opens the
        // file.
        std::ofstream out(path, std::ios::binary);
        out << c.file;
    }
    type_names.fill({});
    load_type_names(path.string().c_str());
    // All 256 slots are checked, not just the listed ones, so a record stored under a wrong id
    // fails too. An id without a row must have both strings empty.
    for (unsigned id = 0; id < 256; ++id) {
        const Expected *want = nullptr;
        for (const Expected &e : c.entries)
            if (e.id == id)
                want = &e;
        EXPECT_EQ(type_names[id].name, want ? want->name : std::string())
            << c.title << ", id " << id;
        EXPECT_EQ(type_names[id].description, want ? want->description : std::string())
            << c.title << ", id " << id;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, TypeNames, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<LoaderCase> &param) {
                             // Test names may not hold the blanks and punctuation of the titles,
                             // so the zero-based index is used: "empty file" is case0.
                             return "case" + std::to_string(param.index);
                         });

TEST(TypeNamesFile, MissingFileLeavesTheTableAsItWas)
{
    type_names.fill({});
    // A marker in one slot shows that a failed load neither clears nor overwrites the table.
    type_names[0x83].name = "kept";
    EXPECT_EQ(load_type_names("/nonexistent/kelmo.os"), FileStatus::failed);
    EXPECT_EQ(type_names[0x83].name, "kept");
    type_names.fill({});
    EXPECT_EQ(type_names[0x83].name, "");
}

struct GuidCase {
    const char *title;
    std::string file;
    std::vector<std::pair<const char *, std::string>> named; // GUID text, name
    std::vector<Expected> bytes;                             // byte ids named as well
};

// The dashless row carries an extra final 0, which keeps it at the usual 36 characters, so length
// alone can't reject it.
const GuidCase GUID_CASES[] = {
    {"upper and lower case name one type",
     "C12A7328-F81F-11D2-BA4B-00A0C93EC93B ESP efi\n"
     "0fc63daf-8483-4772-8e79-3d69d8477de4 Linux_fs data\n",
     {{"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "ESP"},
      {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux_fs"}},
     {}},
    // A GUID whose first digits make a small number is still a GUID, not id 00.
    {"a GUID of zero digits first is no byte id",
     "00000000-0000-0000-0000-0000000000AB Zero z\n",
     {{"00000000-0000-0000-0000-0000000000AB", "Zero"}},
     {}},
    {"braces, a missing dash or a short GUID are no record",
     "{C12A7328-F81F-11D2-BA4B-00A0C93EC93B} Braced b\n"
     "C12A7328F81F-11D2-BA4B-00A0C93EC93B0 Dashless d\n"
     "C12A7328-F81F-11D2-BA4B-00A0C93EC93 Short s\n",
     {},
     {}},
    {"byte records beside GUID records keep their meaning",
     "83 Linux native\nEBD0A0A2-B9E5-4433-87C0-68B6B72699C7 MS_basic_data\n",
     {{"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "MS_basic_data"}},
     {{0x83, "Linux", "native"}}},
};

TEST(TypeNamesGuid, GuidRecordsNameGptTypes)
{
    for (const GuidCase &c : GUID_CASES) {
        fs::path path = scratch_path("guid-names");
        {
            std::ofstream out(path, std::ios::binary);
            out << c.file;
        }
        type_names.fill({});
        // Cases share one test body, so without this the records of one row would be counted in
        // the next.
        guid_type_names.clear();
        load_type_names(path.string().c_str());
        fs::remove(path);
        // Counting the non-empty names catches records that should have been rejected, which
        // looking up the expected GUIDs alone would miss.
        std::size_t named = 0;
        for (const auto &[guid, entry] : guid_type_names)
            named += entry.name.empty() ? 0U : 1U;
        EXPECT_EQ(named, c.named.size()) << c.title;
        // The result of parse_guid is dereferenced unchecked, so each text in named must be a
        // well-formed GUID.
        for (const auto &[text, name] : c.named)
            EXPECT_EQ(guid_type_name(*parse_guid(text)).name, name) << c.title << ", " << text;
        for (unsigned id = 0; id < 256; ++id) {
            const Expected *want = nullptr;
            for (const Expected &e : c.bytes)
                if (e.id == id)
                    want = &e;
            EXPECT_EQ(type_names[id].name, want ? want->name : std::string())
                << c.title << ", id " << id;
        }
    }
    guid_type_names.clear();
}

} // namespace
