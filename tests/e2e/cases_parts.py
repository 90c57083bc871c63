"""Every partition of a disk: logical partitions in extended ones and GUID
partition tables, in kelmo's listing, its -b and -w, and bootpull's numbers
(Linux's sdaN); images made here, their tables with their CRCs."""

import struct
import uuid
import zlib

from e2elib import PROMPT, Case, Image, entry, golden, mbr, pattern, sector, syntax
from disks import (D0, D1, DAMAGE, REPLACES, SIZE_LINE, backed, identity, new_mbr, part_line, reading, saved,
                   sig_change)
from disks import holds, mbr_note, saved_note, pulled, CUT_SHORT, NO_NAMES


ESP = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"
LINUX_FS = "0FC63DAF-8483-4772-8E79-3D69D8477DE4"
MS_DATA = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"


# --------------------------------------------------------------------------
# GUID partition tables

def guid(text):
    return uuid.UUID(text).bytes_le


def gpt_entry(type_text, first, last, name, unique=None):
    unique = unique or str(uuid.UUID(bytes=pattern("unique " + name, 16)))
    encoded = name.encode("utf-16-le")[:72]
    return (guid(type_text) + guid(unique) + struct.pack("<QQQ", first, last, 0)
            + encoded + bytes(72 - len(encoded)))


def gpt_header(size, own, other, first_usable, last_usable, array_lba, count, array):
    fields = struct.pack("<8sIIIIQQQQ16sQIII", b"EFI PART", 0x00010000, 92, 0, 0, own, other,
                         first_usable, last_usable, guid("5E1F0000-0000-4000-8000-00000000D15C"),
                         array_lba, count, 128, zlib.crc32(array))
    fields = fields[:16] + struct.pack("<I", zlib.crc32(fields)) + fields[20:]
    return fields + bytes(size - len(fields))


def gpt_disk(sectors, entries, size=512, mbr_entries=None, count=128, boots=None):
    """A disk of `sectors` logical sectors of `size` bytes: a protective MBR
    (or mbr_entries), both headers and arrays with their CRCs, and a boot
    sector (tag, LBA) at each of boots."""
    array = b"".join(entries)
    array += bytes(count * 128 - len(array))
    array_sectors = -(-len(array) // size)
    last = sectors - 1
    first_usable, last_usable = 2 + array_sectors, last - array_sectors - 1
    if mbr_entries is None:
        mbr_entries = [entry(0, (0, 2, 0), 0xEE, (0xFF, 0xFF, 0xFF), 1, min(last, 0xFFFFFFFF))]
    chunks = {
        0: mbr(mbr_entries, boot=pattern("gpt boot", 440)),
        size: gpt_header(size, 1, last, first_usable, last_usable, 2, count, array),
        2 * size: array,
        (last - array_sectors) * size: array,
        last * size: gpt_header(size, last, 1, first_usable, last_usable, last - array_sectors, count,
                                array),
    }
    for tag, lba in boots or []:
        chunks[lba * size] = sector(tag) + pattern(tag + " rest", size - 512)
    return Image(sectors * size, chunks)


GPT_ENTRIES = [gpt_entry(ESP, 34, 49, "EFI system"), gpt_entry(LINUX_FS, 50, 69, "root \u00e9t\u00e9 \u2603"),
               gpt_entry(MS_DATA, 70, 94, "data\x01\x7f")]
GPT_BOOTS = [("gpt esp", 34), ("gpt linux", 50), ("gpt data", 70)]
GPT = gpt_disk(128, GPT_ENTRIES, boots=GPT_BOOTS)
# the primary header's CRC broken: the backup at the disk's end is taken
DAMAGED = GPT.with_bytes(512 + 40, b"\xff")
# 4096-byte sectors: header at byte 4096, entry 2 at 10 x 4096
GPT4K = gpt_disk(32, [gpt_entry(ESP, 6, 9, "esp"), gpt_entry(LINUX_FS, 10, 19, "linux")], size=4096,
                 boots=[("4k esp", 6), ("4k linux", 10)])
# an EE entry beside a FAT32 entry that mirrors GPT partition 3
HYBRID = gpt_disk(128, GPT_ENTRIES, boots=GPT_BOOTS, mbr_entries=[
    entry(0, (0, 2, 0), 0xEE, (0, 0, 0), 1, 33), entry(0x80, (0, 0, 0), 0x0C, (0, 0, 0), 70, 25)])
# an EE entry without a table behind it
NO_TABLE = Image.sectors(64, {0: mbr([entry(0, (0, 2, 0), 0xEE, (0xFF, 0xFF, 0xFF), 1, 63)]),
                              1: sector("no header", 0, 0)})

GUID_OS = (f"{ESP} EFI_System_GPT EFI system partition\n"
           f"{LINUX_FS.lower()} Linux_fs Linux filesystem data\n"
           f"{{{MS_DATA}}} Braced not a record\n"
           f"{MS_DATA} MS_basic_data Microsoft basic data\n"
           "0c FAT32_LBA FAT32 (LBA)\n")


# --------------------------------------------------------------------------
# logical partitions: an extended entry at 20 (150 sectors) and its EBRs

def ebr(logical, link=None, tag="ebr"):
    """An EBR: entry 0 the logical partition, entry 1 the link (or none)."""
    return mbr([logical] + ([link] if link else []), boot=pattern(tag, 446))


EXT_START, EXT_SIZE = 20, 150
LOGICAL_MBR = mbr([entry(0x80, (1, 2, 3), 0x83, (4, 5, 6), 2, 10),
                   entry(0, (0, 0, 0), 0x05, (0, 0, 0), EXT_START, EXT_SIZE)], boot=pattern("dos boot", 440))


def dos_disk(links):
    """EBRs at 20, 50 and 80 with logical partitions at 22 (83), 52 (07) and
    82 (82); links[i] is the start (from 20) entry 1 of EBR i points to."""
    secs = {0: LOGICAL_MBR}
    for i, (at, kind, size) in enumerate([(20, 0x83, 20), (50, 0x07, 20), (80, 0x82, 30)]):
        link = entry(0, (0, 0, 0), 0x05, (0, 0, 0), links[i], 30) if links[i] is not None else None
        secs[at] = ebr(entry(0, (9, 8, 7), kind, (6, 5, 4), 2, size), link, f"ebr {at}")
        secs[at + 2] = sector(f"logical {at + 2}")
    return Image.sectors(200, secs)


LOGICAL = dos_disk([30, 60, None])
# EBR 20 links to 50 and to 80: Linux follows the first link alone
TWO_LINKS = Image.sectors(200, {
    0: LOGICAL_MBR,
    20: mbr([entry(0, (0, 0, 0), 0x05, (0, 0, 0), 30, 30), entry(0, (0, 0, 0), 0x05, (0, 0, 0), 60, 30)],
            boot=pattern("ebr 20", 446)),
    50: ebr(entry(0, (9, 8, 7), 0x83, (6, 5, 4), 2, 20), tag="ebr 50"),
    52: sector("logical 52"),
    80: ebr(entry(0, (9, 8, 7), 0x07, (6, 5, 4), 2, 20), tag="ebr 80"),
    82: sector("logical 82")})
LOOPS = dos_disk([30, 60, 0])            # the last EBR links back to the first
LEAVES = dos_disk([30, 200, None])       # a link past the extended partition's end
NAMES = "83 Linux Linux native\n82 Linux_swap Linux swap\n07 NTFS NTFS\n"


# --------------------------------------------------------------------------
# subpartitions: a FreeBSD slice at 20 (150 sectors) and a Minix one at 170

def bsd_label(parts):
    """A BSD disklabel of (size, offset, fstype) partitions."""
    label = bytearray(pattern("bsd label"))
    label[0:4] = label[132:136] = struct.pack("<I", 0x82564557)
    label[138:140] = struct.pack("<H", len(parts))
    for i, (size, offset, fstype) in enumerate(parts):
        label[148 + 16 * i:164 + 16 * i] = struct.pack("<IIIBBH", size, offset, 0, fstype, 0, 0)
    return bytes(label)


SLICES = Image.sectors(200, {
    0: mbr([entry(0x80, (1, 2, 3), 0x83, (4, 5, 6), 2, 10), entry(0, (0, 0, 0), 0xA5, (0, 0, 0), 20, 150),
            entry(0, (0, 0, 0), 0x81, (0, 0, 0), 170, 30)], boot=pattern("bsd boot", 440)),
    # a, b and e; c spans the slice, d is unused; starts relative, as c is at 0
    21: bsd_label([(40, 4, 7), (30, 60, 1), (150, 0, 7), (10, 100, 0), (20, 120, 27)]),
    24: sector("bsd a"), 80: sector("bsd b"), 140: sector("bsd e"),
    # the entries of type 81 alone, absolute starts
    170: mbr([entry(0, (0, 0, 0), 0x81, (0, 0, 0), 172, 10), entry(0, (0, 0, 0), 0x83, (0, 0, 0), 185, 5),
              entry(0, (0, 0, 0), 0x81, (0, 0, 0), 190, 10)], boot=pattern("minix table", 446)),
    172: sector("minix 1"), 190: sector("minix 2")})
# 4096-byte sectors: a FreeBSD slice at sector 4 (20 sectors, units 32 to
# 191), its label at byte 512 of that sector; a is at unit 40 (sector 5),
# b at unit 52, which no sector starts at
BSD4K = Image(32 * 4096, {
    0: mbr([entry(0, (0, 0, 0), 0xA5, (0, 0, 0), 4, 20)], boot=pattern("bsd4k boot", 440)),
    4 * 4096 + 512: bsd_label([(16, 8, 7), (8, 20, 7), (160, 0, 0)]),
    5 * 4096: sector("bsd4k a") + pattern("bsd4k a rest", 4096 - 512)})
# 07 and 01 name MBR types, not BSD fstypes
SLICE_NAMES = NAMES + "81 Minix Minix file system\nA5 FreeBSD FreeBSD slice\n01 FAT12 FAT12\n"


def broken(n):
    return f"*Warning: The chain of logical partitions on drive 80 is broken at sector {n}.\n"


def from_gpt(n):
    return f"* Partition {n} comes from the GUID partition table of drive 80.\n"


def found(name):
    return f"* Found system id: '{name}', use as filename: '{name}.sec'.\n"


def refused(n, ranges):
    """bootpull N refused after the drive was read: the numbers it has."""
    return dict(err=pulled(n) + invalid(n, ranges) + syntax("bootpull"), status=255)


def invalid(n, ranges):
    return f"Invalid partition number(1..4): {n}\n* Drive 80 has partitions {ranges}.\n"


HOLDS = "*Warning: Drive 80 holds a GUID partition table; this file keeps only its protective MBR.\n"
DAMAGED_LINE = ("*Warning: The primary GPT of drive 80 is damaged (its header's CRC-32 differs); the partitions are "
                "read from the backup at sector 127: kelmo --gpt-from-backup rebuilds it.\n")
HYBRID_LINE = ("*Warning: Drive 80 holds a hybrid MBR: its other entries mirror part of its GUID "
               "partition table.\n")


def P(name, tool, args, **kw):
    return Case("parts/" + name, tool, args, **kw)


def M4(name, tool, args, **kw):
    """On the 4096-byte GPT disk, through a map that declares its sectors."""
    return P(name, tool, args, device_map="80/4096 disks/gpt4k.img\n", map_images={"disks/gpt4k.img": GPT4K},
             **kw)


DOS_BACKUP = new_mbr("dos backup")

CASES = [
    # --- logical partitions: listed on from 4, saved as 5, 6, 7
    P("list-logical", "kelmo", [], err=mbr_note(names=True), disks=[LOGICAL], files={"kelmo.os": NAMES}, out=golden("kelmo-list-logical.out")),
    P("bootpull-5-first-logical", "bootpull", ["5"], disks=[LOGICAL], files={"kelmo.os": NAMES},
      err=part_line(5) + found("Linux") + reading(22) + saved_note(CUT_SHORT), out=saved(22, "80", "Linux.sec"),
      files_after={"Linux.sec": LOGICAL.sector(22)}),
    P("bootpull-7-third-logical", "bootpull", ["7"], disks=[LOGICAL], files={"kelmo.os": NAMES},
      err=part_line(7) + found("Linux_swap") + reading(82) + saved_note(CUT_SHORT), out=saved(82, "80", "Linux_swap.sec"),
      files_after={"Linux_swap.sec": LOGICAL.sector(82)}),
    P("bootpull-8-past-the-last-logical-refused", "bootpull", ["8"], disks=[LOGICAL], **refused(8, "1-4, 5-7")),
    # the extended entry itself keeps its primary number
    P("bootpull-2-extended-entry-as-today", "bootpull", ["2"], disks=[LOGICAL],
      err=pulled(2) + reading(20) + saved_note("an extended boot record"), out=saved(20, "80", "abs.sec"), files_after={"abs.sec": LOGICAL.sector(20)}),
    P("bootpull-5-without-logicals-refused", "bootpull", ["5"], disks=[D0], **refused(5, "1-4")),
    # the first of two links in an EBR is the chain
    P("bootpull-5-of-two-links", "bootpull", ["5"], disks=[TWO_LINKS], files={"kelmo.os": NAMES},
      err=part_line(5) + found("Linux") + reading(52) + saved_note(CUT_SHORT), out=saved(52, "80", "Linux.sec"),
      files_after={"Linux.sec": TWO_LINKS.sector(52)}),
    # broken chains: what was read still counts
    P("list-chain-loops-back", "kelmo", [], disks=[LOOPS], err=mbr_note() + broken(20), out=golden("kelmo-list-logical-loop.out")),
    P("list-chain-leaves-extended", "kelmo", [], disks=[LEAVES], err=mbr_note() + broken(220),
      out=golden("kelmo-list-logical-leaves.out")),
    P("bootpull-7-after-broken-link-refused", "bootpull", ["7"], disks=[LEAVES],
      err=pulled(7) + broken(220) + invalid(7, "1-4, 5-6") + syntax("bootpull"), status=255),

    # --- subpartitions: numbered on after the primary entries, a file
    # named after the type only for Minix, whose types are MBR ids
    P("list-subpartitions", "kelmo", [], disks=[SLICES], files={"kelmo.os": SLICE_NAMES},
      err=mbr_note(names=True), out=golden("kelmo-list-subpartitions.out")),
    P("bootpull-5-first-subpartition", "bootpull", ["5"], disks=[SLICES], files={"kelmo.os": SLICE_NAMES},
      err=part_line(5) + reading(24) + saved_note(CUT_SHORT), out=saved(24, "80", "abs.sec"),
      files_after={"abs.sec": SLICES.sector(24)}),
    P("bootpull-8-minix-subpartition", "bootpull", ["8"], disks=[SLICES], files={"kelmo.os": SLICE_NAMES},
      err=part_line(8) + found("Minix") + reading(172) + saved_note(CUT_SHORT), out=saved(172, "80", "Minix.sec"),
      files_after={"Minix.sec": SLICES.sector(172)}),
    P("bootpull-10-past-the-subpartitions-refused", "bootpull", ["10"], disks=[SLICES], **refused(10, "1-4, 5-7, 8-9")),
    # on 4096-byte sectors: the label's 512-byte units as Linux reads them;
    # a subpartition no sector starts at has no first sector to save
    P("bootpull-5-subpartition-4096", "bootpull", ["5"], device_map="80/4096 disks/bsd4k.img\n",
      map_images={"disks/bsd4k.img": BSD4K}, err=pulled(5) + SIZE_LINE + reading(5) + saved_note(CUT_SHORT),
      out=saved(5, "80", "abs.sec"), files_after={"abs.sec": BSD4K.read(5 * 4096, 512)}),
    P("bootpull-6-subpartition-off-the-sectors-refused", "bootpull", ["6"],
      device_map="80/4096 disks/bsd4k.img\n", map_images={"disks/bsd4k.img": BSD4K},
      err=pulled(6) + SIZE_LINE + invalid(6, "1-4, 5") + syntax("bootpull"), status=255),

    # --- GUID partition tables
    P("list-gpt", "kelmo", [], err=mbr_note(names=True), disks=[GPT], files={"kelmo.os": GUID_OS}, out=golden("kelmo-list-gpt.out")),
    P("list-gpt-damaged-primary", "kelmo", [], disks=[DAMAGED], err=mbr_note() + DAMAGED_LINE, out=golden("kelmo-list-gpt-plain.out")),
    P("list-hybrid-mbr", "kelmo", [], disks=[HYBRID], err=mbr_note() + HYBRID_LINE, out=golden("kelmo-list-gpt-hybrid.out")),
    M4("list-gpt-4096", "kelmo", [], err=NO_NAMES + SIZE_LINE + mbr_note(names=True), out=golden("kelmo-list-gpt-4096.out")),
    P("bootpull-1-gpt", "bootpull", ["1"], disks=[GPT], files={"kelmo.os": GUID_OS},
      err=part_line(1) + from_gpt(1) + found("EFI_System_GPT") + reading(34) + saved_note(CUT_SHORT),
      out=saved(34, "80", "EFI_System_GPT.sec"), files_after={"EFI_System_GPT.sec": GPT.sector(34)}),
    P("bootpull-3-gpt", "bootpull", ["3"], disks=[GPT], files={"kelmo.os": GUID_OS},
      err=part_line(3) + from_gpt(3) + found("MS_basic_data") + reading(70) + saved_note(CUT_SHORT),
      out=saved(70, "80", "MS_basic_data.sec"), files_after={"MS_basic_data.sec": GPT.sector(70)}),
    P("bootpull-4-unused-gpt-entry-refused", "bootpull", ["4"], disks=[GPT], **refused(4, "1-3")),
    P("bootpull-129-past-the-array-refused", "bootpull", ["129"], disks=[GPT], **refused(129, "1-3")),
    P("bootpull-2-gpt-damaged-primary", "bootpull", ["2"], disks=[DAMAGED],
      err=pulled(2) + DAMAGED_LINE + from_gpt(2) + reading(50) + saved_note(CUT_SHORT), out=saved(50, "80", "abs.sec"),
      files_after={"abs.sec": GPT.sector(50)}),
    M4("bootpull-2-gpt-4096", "bootpull", ["2"], err=pulled(2) + SIZE_LINE + from_gpt(2) + reading(10) + saved_note(CUT_SHORT),
       out=saved(10, "80", "abs.sec"), files_after={"abs.sec": GPT4K.read(10 * 4096, 512)}),
    # an EE entry without a table: the MBR's entries, as today
    P("bootpull-1-protective-without-table", "bootpull", ["1"], disks=[NO_TABLE],
      err=pulled(1) + "*Warning: Drive 80 has a protective MBR but no valid GUID partition table.\n"
      + reading(1) + "*Warning: Boot code mark is invalid.\n" + "* The sector holds no known boot code.\n" + saved_note(CUT_SHORT), out=saved(1, "80", "abs.sec"),
      files_after={"abs.sec": NO_TABLE.sector(1)}),

    # --- -b and -w on GUID partition tables
    P("backup-gpt-warns", "kelmo", ["-b", "bk.sec"], disks=[GPT], err=HOLDS + saved_note("the MBR"), out=backed("80", "bk.sec"),
      files_after={"bk.sec": GPT.sector(0)}),
    P("backup-gpt-damaged-primary", "kelmo", ["-b", "bk.sec"], disks=[DAMAGED], err=DAMAGED_LINE + HOLDS + saved_note("the MBR"),
      out=backed("80", "bk.sec"), files_after={"bk.sec": GPT.sector(0)}),
    M4("backup-gpt-4096", "kelmo", ["-b", "bk.sec"], err=SIZE_LINE + HOLDS + saved_note("the MBR"), out=backed("80", "bk.sec"),
       files_after={"bk.sec": GPT4K.read(0, 512)}),
    P("write-dos-backup-over-gpt", "kelmo", ["-w", "dos.sec"], disks=[GPT], files={"dos.sec": DOS_BACKUP},
      stdin="y\n", err=DAMAGE + identity("80", GPT) + REPLACES + holds() + sig_change("80", GPT.sector(0), DOS_BACKUP)
      + "*Warning: Drive 80 holds a GUID partition table; after this write it also holds a different MBR "
      "table, and tools will disagree about its partitions.\n" + PROMPT,
      out="MBR from dos.sec wrote to 80 sucessfully\n", disks_after={0: GPT.with_bytes(0, DOS_BACKUP)}),
    P("write-gpt-backup-over-dos", "kelmo", ["-w", "gpt.sec"], disks=[D0], files={"gpt.sec": GPT.sector(0)},
      stdin="n\n", err=DAMAGE + identity("80", D0) + REPLACES + holds() + sig_change("80", D0.sector(0), GPT.sector(0))
      + "*Warning: The new table of drive 80 protects a GUID partition table that the drive does not "
      "hold.\n" + PROMPT, out="MBR not written\n"),
]

# --- a table past the drive's end (16 sectors): entries 1 and 3 end past it;
# an entry of type 00 or of size 0 is no partition
_PAST = mbr([entry(0, (0, 0, 0), 0x83, (0, 0, 0), 1, 8), entry(0, (0, 0, 0), 0x07, (0, 0, 0), 10, 100),
             entry(0, (0, 0, 0), 0x00, (0, 0, 0), 1, 500), entry(0, (0, 0, 0), 0x0B, (0, 0, 0), 0xFFFFFFFF, 1)],
            boot=D1.sector(0)[:446])
CASES.append(P("write-table-past-the-end", "kelmo", ["-w", "big.sec", "81"], disks=[D0, D1],
               files={"big.sec": _PAST}, stdin="n\n",
               err="* Using BIOS driver 81.\n" + DAMAGE + identity("81", D1)
               + "* This replaces the partition table of drive 81.\n" + holds("81")
               + "".join(f"*Warning: Partition {i} of the new table ends past the end of drive 81 (16 sectors).\n"
                         for i in (2, 4)) + PROMPT, out="MBR not written\n"))

# --- an old DOS backup over the other GPT disks, answered no: the damaged
# primary's warning comes once, before the GPT's own
_DISAGREE = ("*Warning: Drive 80 holds a GUID partition table; after this write it also holds a different "
             "MBR table, and tools will disagree about its partitions.\n")
CASES += [
    P("write-dos-backup-over-gpt-damaged-primary", "kelmo", ["-w", "dos.sec"], disks=[DAMAGED],
      files={"dos.sec": DOS_BACKUP}, stdin="n\n",
      err=DAMAGE + identity("80", DAMAGED) + REPLACES + holds() + sig_change("80", GPT.sector(0), DOS_BACKUP)
      + DAMAGED_LINE + _DISAGREE + PROMPT, out="MBR not written\n"),
    M4("write-dos-backup-over-gpt-4096", "kelmo", ["-w", "dos.sec"], files={"dos.sec": DOS_BACKUP}, stdin="n\n",
       err=SIZE_LINE + DAMAGE + identity("80", GPT4K, "../disks/gpt4k.img") + REPLACES + holds()
       + sig_change("80", GPT4K.read(0, 512), DOS_BACKUP) + _DISAGREE + PROMPT, out="MBR not written\n"),
]

# --- boot code over a damaged GPT disk with -w: the table stays, the
# damaged primary is still said
CASES.append(P("write-446-over-gpt-damaged-primary", "kelmo", ["-w", "b446.bin"], disks=[DAMAGED],
               files={"b446.bin": pattern("gpt boot 446", 446)}, stdin="n\n",
               err=DAMAGE + identity("80", DAMAGED) + "* The partition table of drive 80 stays as it is.\n" + holds()
               + sig_change("80", GPT.sector(0), pattern("gpt boot 446", 446)) + DAMAGED_LINE
               + "*Warning: b446.bin holds only 446 bytes; the rest of sector 0 stays as the drive has it.\n"
               + PROMPT,
               out="MBR not written\n"))

# --- a GPT entry that starts at the last 64-bit sector number: past the end,
# said as such, never a seek
_FAR_GPT = gpt_disk(128, [gpt_entry(LINUX_FS, 2**64 - 1, 2**64 - 1, "far")])
CASES.append(P("bootpull-1-gpt-entry-at-2^64-1", "bootpull", ["1"], disks=[_FAR_GPT],
               err=pulled(1) + from_gpt(1) + reading(2**64 - 1)
               + f"Drive 80: sector {2**64 - 1} is past its end (128 sectors)\nCannot read sector!\n", status=2))
