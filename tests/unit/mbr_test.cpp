/*
 * Checks the functions that read single fields of a master boot record: the closing 55 AA, the
 * byte and 32-bit fields of the four partition entries, and the disk signature. Most tests write
 * raw bytes at fixed offsets and read them back by field, which ties each field to its place on
 * disk. Entry i starts at byte 446 + 16 * i.
 */
#include "mbr/mbr.h"

#include <gtest/gtest.h>

namespace
{

Sector signed_image()
{
    Sector image{};
    image[510] = 0x55;
    image[511] = 0xAA;
    return image;
}

TEST(Mbr, SignatureNeedsBothBytesInOrder)
{
    Sector image = signed_image();
    EXPECT_TRUE(mbr_signature_ok(image));
    image[510] = 0xAA;
    image[511] = 0x55;
    EXPECT_FALSE(mbr_signature_ok(image));
    image[510] = 0x55;
    image[511] = 0xAB;
    EXPECT_FALSE(mbr_signature_ok(image));
}

TEST(Mbr, EmptySignedImageHasEmptyEntries)
{
    Sector image = signed_image();
    for (std::uint8_t i = 0; i < 4; ++i) {
        EXPECT_EQ(pt_byte(image, i, PT_System), 0);
        EXPECT_EQ(pt_long(image, i, PT_FirstSector), 0u);
        EXPECT_EQ(pt_long(image, i, PT_TotalSector), 0u);
    }
}

TEST(Mbr, ByteFieldsAreWholeEntryBytes)
{
    Sector image{};
    const std::uint8_t entry[] = {0x80, 0x01, 0xC1, 0x05, 0x83, 0xFE, 0xFF, 0x3F};
    std::copy(std::begin(entry), std::end(entry), image.begin() + 446 + 16);
    EXPECT_EQ(pt_byte(image, 1, PT_Active), 0x80);
    EXPECT_EQ(pt_byte(image, 1, PT_StartHead), 1);
    // The sector byte also carries the two high cylinder bits, and they are not masked off: C1
    // reads as 193, not as sector 1.
    EXPECT_EQ(pt_byte(image, 1, PT_StartSectorByte), 193);
    EXPECT_EQ(pt_byte(image, 1, PT_StartCylinderByte), 5);
    EXPECT_EQ(pt_byte(image, 1, PT_System), 0x83);
    EXPECT_EQ(pt_byte(image, 1, PT_EndHead), 0xFE);
    EXPECT_EQ(pt_byte(image, 1, PT_EndSectorByte), 0xFF);
    EXPECT_EQ(pt_byte(image, 1, PT_EndCylinderByte), 0x3F);
    EXPECT_EQ(pt_byte(image, 0, PT_System), 0);
}

TEST(Mbr, LongFieldsAreLittleEndianAndUnsigned)
{
    Sector image{};
    const std::uint8_t first[] = {0x3F, 0x00, 0x00, 0x00};
    std::copy(std::begin(first), std::end(first), image.begin() + 454); // entry 0, unaligned
    const std::uint8_t total[] = {0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(std::begin(total), std::end(total), image.begin() + 506); // entry 3, last field
    // The top bit is set, so a sign-extended result would show; the 01 in the second byte fixes
    // the byte order as well.
    const std::uint8_t high[] = {0x00, 0x01, 0x00, 0x80};
    std::copy(std::begin(high), std::end(high), image.begin() + 462 + 8);
    EXPECT_EQ(pt_long(image, 0, PT_FirstSector), 63u);
    EXPECT_EQ(pt_long(image, 3, PT_TotalSector), 4294967295u);
    EXPECT_EQ(pt_long(image, 1, PT_FirstSector), 0x80000100u);
}

TEST(Mbr, DiskSignatureIsLittleEndianAt440)
{
    Sector image{};
    image.fill(0xFF);
    const std::uint8_t signature[] = {0x4D, 0x4C, 0x45, 0x4B};
    std::copy(std::begin(signature), std::end(signature), image.begin() + 440);
    EXPECT_EQ(disk_signature(image), 0x4B454C4Du); // neither byte 439 nor 444 counts
    // The bytes around the field stay FF, so a read that is off by even one byte could not give 0.
    std::fill(image.begin() + 440, image.begin() + 444, 0);
    EXPECT_EQ(disk_signature(image), 0u);
}

// Asking for a field of the wrong width must end the process even where NDEBUG removes assert. The
// expected text is a regular expression, hence the escaped bars in the last pattern.
TEST(MbrDeathTest, GuardsStayInReleaseBuilds)
{
    Sector image{};
    EXPECT_DEATH(pt_byte(image, 0, PT_FirstSector),
                 "ref != PT_FirstSector && ref != PT_TotalSector");
    EXPECT_DEATH(pt_byte(image, 0, PT_TotalSector),
                 "ref != PT_FirstSector && ref != PT_TotalSector");
    EXPECT_DEATH(pt_long(image, 0, PT_System),
                 "ref == PT_FirstSector \\|\\| ref == PT_TotalSector");
}

} // namespace
