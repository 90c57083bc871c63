"""The device images the cases share, and helpers for expected texts."""

from e2elib import Image, entry, hexbytes, mbr, pattern, sector, size_text, slot

# Physical drive 0 (DriveNo 0x80): 200 sectors.
#   entry 0: FAT16 (06) at 63, boot mark 55 AA
#   entry 1: Linux (83) at 100, byte 510 00, byte 511 AA (mark valid)
#   entry 2: empty (all zero)
#   entry 3: NTFS (07) at 150, byte 510 55, byte 511 00 (mark invalid)
D0_MBR = mbr(
    [
        entry(0x80, (0x01, 0x01, 0x00), 0x06, (0x0F, 0x3F, 0x00), 63, 945),
        entry(0x00, (0x00, 0xC1, 0x05), 0x83, (0xFE, 0xFF, 0xFF), 100, 50),
        entry(),
        entry(0x00, (0x00, 0x00, 0x00), 0x07, (0x00, 0x00, 0x00), 150, 10),
    ],
    boot=pattern("d0 boot", 446),
)
D0 = Image.sectors(200, {
    0: D0_MBR,
    1: sector("d0 s1", None, None),
    63: sector("d0 fat16"),
    100: sector("d0 linux", 0x00, 0xAA),
    150: sector("d0 ntfs", 0x55, 0x00),
    199: sector("d0 last", None, None),
})

# Physical drive 1 (DriveNo 0x81): 16 sectors, one FAT32 (0C) partition at 2.
D1_MBR = mbr([entry(0x80, (0x20, 0x21, 0x00), 0x0C, (0xFE, 0xFF, 0xFF), 2, 14)],
             boot=pattern("d1 boot", 446))
D1 = Image.sectors(16, {
    0: D1_MBR,
    2: sector("d1 fat32"),
    15: sector("d1 last", None, None),
})

# Floppies (DriveNo 0x00 and 0x01).
F0 = Image.sectors(32, {0: sector("floppy0 boot"), 5: sector("floppy0 s5", None, None)})
F1 = Image.sectors(8, {0: sector("floppy1 boot")})

# A sparse disk of just over 1 TiB: sector 2^31 + 5 holds a boot sector that
# entry 0 (type 0B) points at; sector 2^23 (byte offset 2^32) holds data too.
FAR = 2**31 + 5
BIG_MBR = mbr([entry(0x00, (0, 0, 0), 0x0B, (0, 0, 0), FAR, 11)], boot=pattern("big boot", 446))
BIG = Image.sectors(2**31 + 16, {
    0: BIG_MBR,
    2**23: sector("big 2^23", None, None),
    FAR: sector("big far"),
})

# 8 sectors; entry 0 points past the end, entry 1 at FFFFFFFF.
PAST = Image.sectors(8, {0: mbr([
    entry(0x00, (0, 0, 0), 0x0B, (0, 0, 0), 5000, 1),
    entry(0x00, (0, 0, 0), 0x0B, (0, 0, 0), 0xFFFFFFFF, 1),
])})

# An image too short to hold one sector: every read of it fails.
SHORT = Image(100, {0: pattern("short", 100)})

# The listing example: entry 0 as given, entries 1..3 zero, boot code zero.
EXAMPLE_MBR = mbr([hexbytes("80 01 01 00 06 0F 3F 00 3F 00 00 00 B1 03 00 00")])
EXAMPLE = Image.sectors(4, {0: EXAMPLE_MBR, 1: sector("example s1")})

# Field edge values for the listing.
EDGE_MBR = mbr([
    hexbytes("7F 01 C1 05 83 FE FF FF 3F 00 00 00 00 01 00 00"),
    hexbytes("00 00 00 00 FF 00 00 00 FF FF FF FF FF FF FF FF"),
    hexbytes("80 02 03 04 00 05 06 07 00 08 00 00 00 10 00 00"),
    hexbytes("00 00 00 00 0B 00 00 00 00 00 00 80 78 56 34 12"),
])
EDGE = Image.sectors(1, {0: EDGE_MBR})

# Sensible entries, broken signatures.
SWAPPED = Image.sectors(2, {0: D0_MBR[:510] + b"\xaa\x55"})
HALFSIG = Image.sectors(2, {0: D0_MBR[:510] + b"\x55\x00"})
ZEROS = Image.sectors(2, {0: mbr([])})


def table(*parts):
    """An MBR partition table of (first, total, type) entries, 64 bytes, and the signature."""
    out = b""
    for first, total, system in parts:
        out += bytes([0, 0, 0, 0, system, 0, 0, 0]) + first.to_bytes(4, "little") + total.to_bytes(4, "little")
    return out + bytes(64 - len(out)) + b"\x55\xaa"


def new_mbr(tag, sig=b"\x55\xaa"):
    """A backup to write: boot code and a disk signature from tag, one Linux
    partition that fits every drive of the table (sectors 1 to 8)."""
    return mbr([entry(0x00, (0, 2, 0), 0x83, (0, 9, 0), 1, 8)], boot=pattern(tag, 446), sig=sig)


# --------------------------------------------------------------------------
# expected texts

DAMAGE = "Writing MBR can damage your partition table.\n"
REPLACES = "* This replaces the partition table of drive 80.\n"
KEEPS = "* The partition table of drive 80 stays as it is.\n"
SIZE_LINE = "* Drive 80 has 4096-byte sectors.\n"


def file_line(name):
    return f"* Using filename '{name}'.\n"


def part_line(n):
    return f"* Using partition #{n}.\n"


def reading(n):
    return f"Reading: sector d#{n}\n"


def corrupted(n):
    return f"The file loaded ({n} bytes) seems corrupted.\n"


def wrote(name, d="80"):
    return f"MBR from {name} wrote to {d} sucessfully\n"


def backed(d, name):
    return f"MBR on drive {d} saved to {name} successfully (512 bytes).\n"


def drive_line(d):
    return f"* Using BIOS driver {d}.\n"


def saved(sec, drive, name):
    return f"Sector #{sec} on drive {drive} saved to {name} successfully (512 bytes).\n"


def no_disk(d):
    """Why drive d (as typed) cannot be opened when nothing stands behind it."""
    return slot(f"gone{int(d, 16) & 0xFF:02X}", f"Drive {d}: no such disk\n")


def disk_sig(data):
    """The disk signature at bytes 440 to 443, as kelmo prints it."""
    return f"{int.from_bytes(data[440:444], 'little'):08X}"


def sig_change(d, old, new):
    """The line of -w when bytes 440 to 443 change."""
    if old[440:444] == new[440:444]:
        return ""
    return f"* This changes the disk signature of drive {d} from {disk_sig(old)} to {disk_sig(new)}.\n"


def identity(d, img, path=None):
    """The line that names the device or image behind drive d (as typed);
    the path is the layout's unless given."""
    low = int(d, 16) & 0xFF
    return (f"* Drive {d} is " + (path or slot(f"dev{low:02X}")) + " ("
            + slot(f"what{low:02X}", f"disk image, {size_text(img.size)}") + ").\n")


def past_end(d, sec, count):
    """Why drive d (as typed) cannot give sector sec: it has count sectors."""
    return f"Drive {d}: sector {sec} is past its end ({count} sectors)\n"


# What the tools say a boot record holds: the pattern-filled sectors of these
# images hold no code the recogniser knows, and one sector no format it knows.
UNKNOWN_CODE = "unknown boot code"
UNKNOWN_512 = "unknown"


def saved_note(contents=UNKNOWN_512, code=UNKNOWN_CODE):
    """The line after a save's result line."""
    return f"* Saved: {contents}; boot code: {code}.\n"


# What the fixtures' saved sectors hold: sector 0, unknown bytes, unknown
# bytes where the partition or the disk ends inside the span judged, zeros.
CUT_SHORT = "unknown (too few bytes read to tell)"
SAVED_MBR = saved_note("the MBR")
SAVED = saved_note()
SAVED_CUT = saved_note(CUT_SHORT)
SAVED_ZEROS = saved_note("zeros", "none (zeros)")


def ends_past(n, count, d="80"):
    """The listing's warning on partition n of drive d (as typed), which ends
    past the drive's end of count sectors."""
    return f"*Warning: Partition {n} of drive {d} ends past the end of the drive ({count} sectors).\n"


# drive 80's partition 1 (63, 945 sectors) ends past its 200 sectors
D0_PAST = ends_past(1, 200)


# A run that would use type names, where no kelmo.os is found, says so first.
NO_NAMES = "* No kelmo.os found; partitions have no type names (see kelmo.os(5)).\n"


def mbr_note(d="80", code=UNKNOWN_CODE, signature=None, names=False):
    """The lines before a listing: the MBR's boot code and disk signature,
    after the note on a missing kelmo.os unless names (one is found)."""
    return ("" if names else NO_NAMES) + (f"* Boot code of drive {d}: {code}.\n"
            + (f"* Disk signature of drive {d}: {signature}.\n" if signature else ""))


def no_number(word, value):
    """The warning of a lenient reading of a word without a number ("sector 0")."""
    return f"*Warning: '{word}' holds no number; {value} is used.\n"


def read_as(word, value):
    """The warning of a lenient reading that ignores the rest of the word."""
    return f"*Warning: '{word}' is read as {value}; the rest of the word is ignored.\n"


def not_a_number(tool, word, place="drive"):
    """The refusal of a word that looks like a file in a number's place."""
    return f"{tool}: '{word}' is no {place} number; name a disk or image with --disk\n"


def pulled(n):
    """The lines of bootpull N up to its reading of the drive, without kelmo.os."""
    return part_line(n) + NO_NAMES


def holds(d="80", file=UNKNOWN_CODE, drive=UNKNOWN_CODE):
    """The line before a write of sector 0: the boot code of the file and the drive."""
    return f"* The file holds {file}; drive {d} holds {drive}.\n"
