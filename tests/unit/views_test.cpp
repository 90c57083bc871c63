// What kelmo's views make of their values: the JSON writer's layout and
// escapes, and the Holds column of --table.
#include "json_writer.h"
#include "views.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{

struct WriterRow {
    const char *what;
    std::function<void(JsonWriter &)> write;
    const char *text;
};

// Empty objects and arrays close on the same line, while others put each member on a line of its
// own, two blanks deeper per level. Control bytes below 0x20 and NUL become escapes; 0x7F and the
// bytes of UTF-8 characters pass through unchanged.
TEST(JsonWriter, LaysOutAsItWrites)
{
    const WriterRow rows[] = {
        {"empty object", [](JsonWriter &w) { w.begin_object().end_object(); }, "{}\n"},
        {"empty array in an object",
         [](JsonWriter &w) { w.begin_object().key("a").begin_array().end_array().end_object(); },
         "{\n  \"a\": []\n}\n"},
        {"members and nesting",
         [](JsonWriter &w) {
             // The largest unsigned 64-bit value would turn negative in a signed type and lose
             // digits in a double.
             w.begin_object().key("n").number(std::uint64_t{18446744073709551615u});
             w.key("o").begin_object().key("t").boolean(true).key("z").null().end_object();
             w.key("l").begin_array().number(-1).string("x").end_array().end_object();
         },
         "{\n  \"n\": 18446744073709551615,\n  \"o\": {\n    \"t\": true,\n    \"z\": null\n  },\n"
         "  \"l\": [\n    -1,\n    \"x\"\n  ]\n}\n"},
        {"escapes in values and keys",
         [](JsonWriter &w) {
             // the last byte is the literal's NUL
             w.begin_object().key("q\"").string(
                 std::string("\\\b\f\n\r\t\x01\x1f\x7f\xc3\xa9", 12));
             w.end_object();
         },
         "{\n  \"q\\\"\": \"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\\u0000\"\n}\n"},
        {"a lone value", [](JsonWriter &w) { w.string("a"); }, "\"a\"\n"},
    };
    for (const WriterRow &row : rows) {
        JsonWriter w;
        row.write(w);
        // The expected texts include the line end after the outermost value, so the text is
        // compared after finish().
        w.finish();
        EXPECT_EQ(w.text, row.text) << row.what;
    }
}

TEST(JsonWriter, StreamGetsEveryPiece)
{
    // A temporary file is open for both writing and reading in binary mode, so the bytes counted
    // are the bytes written, and it goes away when closed.
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    JsonWriter w;
    w.stream = file;
    w.begin_array();
    for (int i = 0; i < 5000; ++i)
        w.string("0123456789");
    w.end_array();
    w.finish();
    EXPECT_FALSE(w.failed());
    // The position after the last write is the file's size, so it is taken before rewinding: 1 +
    // 75000 + 4999 + 3 = 80003 bytes.
    std::string back(static_cast<std::size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    ASSERT_EQ(std::fread(back.data(), 1, back.size(), file), back.size());
    std::fclose(file);
    // "[", each element on its line after a comma but the first, "\n]\n"
    EXPECT_EQ(back.size(), 1 + 5000 * (3 + 12) + 4999 + 3);
    EXPECT_EQ(back.substr(0, 18), "[\n  \"0123456789\",\n");
    EXPECT_EQ(back.substr(back.size() - 17), "  \"0123456789\"\n]\n");
}

// The label follows the short name after a blank, and an empty label adds no blank. An EBR known
// by its place still shows its name, while an unreadable partition shows a dash.
TEST(HoldsColumn, ShortNameAndLabel)
{
    struct Row {
        HoldsState state;
        Contents contents;
        const char *label;
        const char *column;
    };
    const Row rows[] = {
        {HoldsState::read, Contents::fat32, "KELMOFAT", "FAT32 KELMOFAT"},
        {HoldsState::read, Contents::ext4, "", "ext4"},
        {HoldsState::read, Contents::linux_swap, "", "swap"},
        {HoldsState::read, Contents::zeros, "", "zeros"},
        // a label from the disk reaches the terminal escaped
        {HoldsState::read, Contents::btrfs, "a\x1b[2Jb", "btrfs a\\x1B[2Jb"},
        {HoldsState::by_place, Contents::ebr, "", "EBR"},
        {HoldsState::unreadable, Contents::unknown, "", "-"},
    };
    for (const Row &row : rows) {
        PartitionHolds holds;
        holds.state = row.state;
        holds.record.contents = row.contents;
        holds.record.label = row.label;
        EXPECT_EQ(holds_column(holds), row.column) << row.column;
    }
}

} // namespace
