// Writes the sample disk of the build tree: a small image whose MBR holds boot
// code and three primary partitions (FAT32, NTFS, Linux), each starting with a
// boot sector that carries the boot mark. The boot code of every sector prints
// one line through the BIOS and halts; none of the partitions holds a file system.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

constexpr std::size_t SECTOR = 512;
constexpr std::size_t SECTORS = 400;
constexpr unsigned HEADS = 16;
constexpr unsigned SECTORS_PER_TRACK = 63;

using Bytes = std::vector<std::uint8_t>;

// 16-bit real-mode code, loaded at 0x7C00: print the zero-terminated text that
// follows it with INT 10h teletype output, then halt for good.
Bytes print_and_halt(std::size_t at, const char *text)
{
    auto message = static_cast<std::uint16_t>(0x7C00 + at + 0x20);
    Bytes code = {
        0xFA, // cli
        0x31,
        0xC0, // xor ax, ax
        0x8E,
        0xD8, // mov ds, ax
        0x8E,
        0xD0, // mov ss, ax
        0xBC,
        0x00,
        0x7C, // mov sp, 0x7C00
        0xFB, // sti
        0xBE,
        static_cast<std::uint8_t>(message & 0xFF),
        static_cast<std::uint8_t>(message >> 8), // mov si, message
        0xFC,                                    // cld
        0xAC,                                    // print: lodsb
        0x84,
        0xC0, // test al, al
        0x74,
        0x09, // jz halt
        0xB4,
        0x0E, // mov ah, 0x0E
        0xBB,
        0x07,
        0x00, // mov bx, 0x0007
        0xCD,
        0x10, // int 0x10
        0xEB,
        0xF2, // jmp print
        0xF4, // halt: hlt
        0xEB,
        0xFD, // jmp halt
    };
    code.insert(code.end(), text, text + std::strlen(text) + 1);
    return code;
}

void put(Bytes &disk, std::size_t at, const Bytes &bytes)
{
    std::memcpy(disk.data() + at, bytes.data(), bytes.size());
}

void put_le(Bytes &disk, std::size_t at, std::uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        disk[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_text(Bytes &disk, std::size_t at, const char *text)
{
    std::memcpy(disk.data() + at, text, std::strlen(text));
}

// The three CHS bytes of a sector on a disk of 16 heads and 63 sectors a track.
std::array<std::uint8_t, 3> chs(std::uint32_t lba)
{
    std::uint32_t cylinder = lba / (HEADS * SECTORS_PER_TRACK);
    std::uint32_t head = lba / SECTORS_PER_TRACK % HEADS;
    std::uint32_t sector = lba % SECTORS_PER_TRACK + 1;
    return {static_cast<std::uint8_t>(head),
            static_cast<std::uint8_t>(sector | ((cylinder >> 2) & 0xC0)),
            static_cast<std::uint8_t>(cylinder & 0xFF)};
}

struct Partition {
    std::uint8_t active;
    std::uint8_t system;
    std::uint32_t first;
    std::uint32_t total;
};

constexpr Partition PARTITIONS[] = {
    {0x80, 0x0C, 8, 128},   // FAT32 (LBA)
    {0x00, 0x07, 136, 128}, // NTFS
    {0x00, 0x83, 264, 128}, // Linux
};

void boot_mark(Bytes &disk, std::size_t sector)
{
    disk[sector * SECTOR + 510] = 0x55;
    disk[sector * SECTOR + 511] = 0xAA;
}

void write_mbr(Bytes &disk)
{
    put(disk, 0, print_and_halt(0, "kelmo sample disk: this MBR only prints this line.\r\n"));
    put_le(disk, 440, 0x4B454C4D, 4); // disk signature
    for (std::size_t i = 0; i < std::size(PARTITIONS); ++i) {
        const Partition &p = PARTITIONS[i];
        std::size_t entry = 446 + 16 * i;
        auto start = chs(p.first);
        auto end = chs(p.first + p.total - 1);
        disk[entry] = p.active;
        put(disk, entry + 1, Bytes(start.begin(), start.end()));
        disk[entry + 4] = p.system;
        put(disk, entry + 5, Bytes(end.begin(), end.end()));
        put_le(disk, entry + 8, p.first, 4);
        put_le(disk, entry + 12, p.total, 4);
    }
    boot_mark(disk, 0);
}

// A jump over the parameter block, the OEM name and the fields a loader reads first.
void write_boot_sector(Bytes &disk, const Partition &p, std::size_t code_at, const char *oem,
                       const char *text)
{
    std::size_t base = p.first * SECTOR;
    if (code_at != 0) {
        put(disk, base, {0xEB, static_cast<std::uint8_t>(code_at - 2), 0x90});
        put_text(disk, base + 3, oem);
        put_le(disk, base + 11, SECTOR, 2); // bytes per sector
        disk[base + 13] = 1;                // sectors per cluster
        put_le(disk, base + 24, SECTORS_PER_TRACK, 2);
        put_le(disk, base + 26, HEADS, 2);
        put_le(disk, base + 28, p.first, 4); // hidden sectors
    }
    put(disk, base + code_at, print_and_halt(code_at, text));
    boot_mark(disk, p.first);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
        return 2;
    }
    Bytes disk(SECTORS * SECTOR, 0);
    write_mbr(disk);
    write_boot_sector(disk, PARTITIONS[0], 0x5A, "MSWIN4.1",
                      "kelmo sample disk: FAT32 boot sector.\r\n");
    write_boot_sector(disk, PARTITIONS[1], 0x54, "NTFS    ",
                      "kelmo sample disk: NTFS boot sector.\r\n");
    write_boot_sector(disk, PARTITIONS[2], 0, "", "kelmo sample disk: Linux boot sector.\r\n");
    std::FILE *file = std::fopen(argv[1], "wb");
    if (file == nullptr || std::fwrite(disk.data(), disk.size(), 1, file) != 1 ||
        std::fclose(file) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
