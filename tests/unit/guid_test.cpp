/*
 * Checks the conversion between a 16-byte GUID as the disk holds it and its text, in both
 * directions, and the test for an all-zero GUID. Two constants hold one GUID in both forms, so
 * formatting and parsing are each compared with fixed data and not only with each other.
 */
#include "mbr/guid.h"

#include <gtest/gtest.h>

namespace
{

// The EFI system partition's type as gdisk shows it, and as the disk holds it.
const char *const ESP_TEXT = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
const Guid ESP_BYTES = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                        0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};

TEST(Guid, TextIsUpperCaseMixedEndian)
{
    EXPECT_EQ(guid_text(ESP_BYTES), ESP_TEXT);
    // Each byte equals its index, so the text shows the order: the first three groups come out
    // reversed, the last two straight.
    const Guid counting = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                           0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    EXPECT_EQ(guid_text(counting), "03020100-0504-0706-0809-0A0B0C0D0E0F");
    EXPECT_EQ(guid_text(Guid{}), "00000000-0000-0000-0000-000000000000");
}

TEST(Guid, ParsesWhatTextGivesInEitherCase)
{
    EXPECT_EQ(parse_guid(ESP_TEXT), ESP_BYTES);
    EXPECT_EQ(parse_guid("c12a7328-f81f-11d2-ba4b-00a0c93ec93b"), ESP_BYTES);
    const Guid linux_data = *parse_guid("0FC63DAF-8483-4772-8E79-3D69D8477DE4");
    EXPECT_EQ(guid_text(linux_data), "0FC63DAF-8483-4772-8E79-3D69D8477DE4");
    EXPECT_EQ(linux_data[0], 0xAF);
    EXPECT_EQ(linux_data[7], 0x47);
    EXPECT_EQ(linux_data[8], 0x8E);
}

TEST(Guid, RefusesAnythingElse)
{
    // The sign and the leading space are here because number parsers such as strtoul accept both.
    const char *const refused[] = {
        "",
        "{C12A7328-F81F-11D2-BA4B-00A0C93EC93B}",
        "C12A7328-F81F-11D2-BA4B-00A0C93EC93",   // one digit short
        "C12A7328-F81F-11D2-BA4B-00A0C93EC93BB", // one too many
        "C12A7328F-81F-11D2-BA4B-00A0C93EC93B",  // a dash moved
        "C12A7328-F81F-11D2-BA4B 00A0C93EC93B",
        "C12A7328-F81F-11D2-BA4B-00A0C93EC93G",
        "C12A7328-+81F-11D2-BA4B-00A0C93EC93B",
        " C12A7328-F81F-11D2-BA4B-00A0C93EC93",
        "C12A7328-F81F-11D2-BA4B-00A0C93EC93B\n",
        "C12A7328-F81F-11D2-BA4B0-0A0C93EC93B",
    };
    for (const char *text : refused)
        EXPECT_EQ(parse_guid(text), std::nullopt) << text;
}

TEST(Guid, ZeroIsEveryByteZero)
{
    EXPECT_TRUE(guid_is_zero(Guid{}));
    Guid last{};
    // Only the last byte is set, so a check that stopped before index 15 would fail here.
    last[15] = 1;
    EXPECT_FALSE(guid_is_zero(last));
}

} // namespace
