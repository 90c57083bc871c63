#!/usr/bin/env python3
"""Holds what the format layer reads from small disk images against what
sfdisk, partx and sgdisk read from them: logical partitions and their numbers
(EBRs laid out as sfdisk, DR-DOS and OS/2 lay them out), the subpartitions of
BSD, Solaris and Minix slices, what Linux's parsers make of the whole disk,
GUID partition table entries, and the backup table when the primary is
damaged. partx parses with libblkid, which agrees with the kernel's parser on
these layouts (not on loops, links of offset 0, logical partitions that start
alike, UnixWare labels, BF slices, the whole-disk slice or the last slice of a
Solaris VTOC: the unit tests hold those). Image files only: no loop device, no
root.

usage: check_images.py --dump PATH/format_dump"""

import argparse
import re
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

SKIP = 77  # ctest's SKIP_RETURN_CODE when a peer tool is missing


def run(*args, stdin=None):
    return subprocess.run(args, input=stdin, capture_output=True, text=True,
                          check=True).stdout


def dump(tool, image):
    return run(tool, str(image)).splitlines()


def logical_of(lines):
    """(number, start, size, type) of every logical line of format_dump."""
    out = []
    for line in lines:
        m = re.match(r"logical (\d+) start=(\d+) size=(\d+) type=([0-9a-f]+) ", line)
        if m:
            out.append((int(m[1]), int(m[2]), int(m[3]), int(m[4], 16)))
    return out


def check(failures, what, got, want):
    if got != want:
        failures.append(f"{what}:\n  format layer {got}\n  peer         {want}")


def sfdisk_logical(image):
    out = []
    for line in run("sfdisk", "-d", str(image)).splitlines():
        m = re.match(r"\S+?(\d+) : start=\s*(\d+), size=\s*(\d+), type=([0-9a-f]+)", line)
        if m and int(m[1]) >= 5:
            out.append((int(m[1]), int(m[2]), int(m[3]), int(m[4], 16)))
    return out


def partx_all(image):
    """(number, start, size, type) of every partition partx shows."""
    out = []
    for line in run("partx", "-g", "-o", "NR,START,SECTORS,TYPE", str(image)).splitlines():
        nr, start, sectors, kind = line.split()
        out.append((int(nr), int(start), int(sectors), int(kind, 16)))
    return out


def partx_logical(image):
    return [p for p in partx_all(image) if p[0] >= 5]


def subpartitions_of(lines):
    """(number, start, size, type) of every subpartition line of format_dump."""
    return [tuple(int(m[i], 16 if i == 4 else 10) for i in range(1, 5))
            for m in (re.match(r"sub (\d+) start=(\d+) size=(\d+) type=([0-9a-f]+) ", l) for l in lines)
            if m]


def system_of(lines):
    return [tuple(map(int, m.groups())) for m in
            (re.match(r"system (\d+) start=(\d+) size=(\d+)$", l) for l in lines) if m]


def as_the_kernel_adds(rows):
    """partx's partitions as the system's view holds them: of an extended
    primary entry only its first 2 sectors."""
    return [(n, start, min(size, 2) if n <= 4 and kind in (0x05, 0x0F, 0x85) else size)
            for n, start, size, kind in rows]


def check_system_view(failures, what, lines, image):
    check(failures, f"{what}, the system's view as partx", system_of(lines),
          as_the_kernel_adds(partx_all(image)))


def entry(kind, start, size):
    return struct.pack("<B3sB3sII", 0, b"", kind, b"", start, size)


def put_table(image, sector, entries):
    data = bytearray(512)
    for i, e in enumerate(entries):
        data[446 + 16 * i:462 + 16 * i] = e
    data[510:512] = b"\x55\xaa"
    with open(image, "r+b") as f:
        f.seek(sector * 512)
        f.write(data)


def e(kind, start, size):
    return entry(kind, start, size)


# EBR layouts inside an extended entry at 8192 (32768 sectors): each EBR's
# entries by its sector.
EBR_LAYOUTS = [
    ("today's chain: data in entry 0, the link in entry 1",
     {8192: [e(0x83, 2048, 1024), e(0x05, 4096, 4096)], 12288: [e(0x07, 2048, 1024)]}),
    ("a DR-DOS link in entry 0, the data in entry 1",
     {8192: [e(0x05, 4096, 4096), e(0x83, 2048, 1024)], 12288: [e(0x07, 2048, 1024)]}),
    ("two links in one EBR: the first is followed",
     {8192: [e(0x83, 2048, 1024), e(0x05, 4096, 4096), e(0x05, 8192, 4096)],
      12288: [e(0x07, 2048, 1024)], 16384: [e(0x0B, 2048, 1024)]}),
    ("a link in entry 2",
     {8192: [e(0x83, 2048, 1024), e(0, 0, 0), e(0x05, 4096, 4096)], 12288: [e(0x07, 2048, 1024)]}),
    ("a data partition in entry 1",
     {8192: [e(0x83, 2048, 1024), e(0x07, 4096, 1024)]}),
    ("OS/2: data in all four entries",
     {8192: [e(0x83, 1, 1000), e(0x07, 1001, 1000), e(0x0B, 2001, 1000), e(0x82, 3001, 1000)]}),
    ("entries 2 and 3 only where they fit the link that led there",
     {8192: [e(0x83, 2048, 1024), e(0x05, 4096, 4096)],
      12288: [e(0x83, 2048, 1024), e(0x07, 3072, 8192), e(0x0B, 3000, 2000), e(0x82, 100, 1000)]}),
]


def check_ebr_layouts(tool, work, failures):
    for title, ebrs in EBR_LAYOUTS:
        image = work / "ebrs.img"
        image.write_bytes(bytes(64 << 20))
        put_table(image, 0, [e(0x83, 2048, 2048), e(0x05, 8192, 32768)])
        for sector, entries in ebrs.items():
            put_table(image, sector, entries)
        lines = dump(tool, image)
        check(failures, f"{title}, as partx", logical_of(lines), partx_logical(image))
        check(failures, f"{title}, no break", [l for l in lines if l.startswith("broken")], [])
        check_system_view(failures, title, lines, image)


def bsd_label(parts, magic2=True):
    """A BSD disklabel of (size, offset, fstype) partitions."""
    label = bytearray(512)
    struct.pack_into("<I", label, 0, 0x82564557)
    if magic2:
        struct.pack_into("<I", label, 132, 0x82564557)
    struct.pack_into("<H", label, 138, len(parts))
    for i, (size, offset, fstype) in enumerate(parts):
        struct.pack_into("<IIIB", label, 148 + 16 * i, size, offset, 0, fstype)
    return bytes(label)


def vtoc(slices, count=8):
    """A Solaris x86 VTOC, version 1, of {slot: (tag, start, size)}."""
    label = bytearray(512)
    struct.pack_into("<II", label, 12, 0x600DDEEE, 1)
    struct.pack_into("<H", label, 30, count)
    for slot, (tag, start, size) in slices.items():
        struct.pack_into("<HHII", label, 72 + 12 * slot, tag, 0, start, size)
    return bytes(label)


def minix_table(entries):
    data = bytearray(512)
    for i, part in enumerate(entries):
        data[446 + 16 * i:462 + 16 * i] = part
    data[510:512] = b"\x55\xaa"
    return bytes(data)


# A slice of each kind that has subpartitions, at 20480 (32768 sectors),
# after an extended entry with one logical partition (number 5): the label's
# unit in the slice and its bytes.
SLICES = [
    ("FreeBSD: one spanning the slice, one of fstype 0, one real (relative)", 0xA5, 1,
     bsd_label([(4096, 16, 7), (2048, 8192, 0), (32768, 0, 7)])),
    ("FreeBSD: absolute starts, no second magic", 0xA5, 1,
     bsd_label([(4096, 20496, 7), (2048, 28672, 1), (32768, 20480, 0)], magic2=False)),
    ("NetBSD: absolute starts though c is at 0; one past the slice", 0xA9, 1,
     bsd_label([(4096, 20496, 7), (4096, 50000, 7), (32768, 0, 0)])),
    ("Solaris x86 VTOC", 0x82, 1, vtoc({0: (2, 16, 4096), 1: (3, 8192, 0), 2: (4, 10000, 100)})),
    ("Minix subpartitions", 0x81, 0,
     minix_table([e(0x81, 20481, 1000), e(0x83, 22000, 100), e(0x81, 24000, 200)])),
]


def check_slices(tool, work, failures):
    for title, kind, unit, label in SLICES:
        image = work / "slice.img"
        image.write_bytes(bytes(64 << 20))
        put_table(image, 0, [e(0x83, 2048, 2048), e(0x05, 8192, 8192), e(kind, 20480, 32768)])
        put_table(image, 8192, [e(0x83, 2048, 1024)])
        with open(image, "r+b") as f:
            f.seek((20480 + unit) * 512)
            f.write(label)
        lines = dump(tool, image)
        want = [p for p in partx_all(image) if p[0] > 5]
        check(failures, f"{title}, as partx", subpartitions_of(lines), want)
        check(failures, f"{title}, some found", want != [], True)
        check_system_view(failures, title, lines, image)


def check_dos(tool, work, failures):
    # As sfdisk lays a chain out.
    image = work / "dos.img"
    image.write_bytes(bytes(64 << 20))
    run("sfdisk", "-q", str(image), stdin="label: dos\n"
        "start=2048, size=4096, type=83\n"
        "start=8192, size=100000, type=5\n"
        "start=110000, size=8192, type=c\n"
        "start=10240, size=2048, type=83\n"
        "start=14336, size=4096, type=7\n"
        "start=20480, size=8192, type=82\n")
    got = logical_of(dump(tool, image))
    check(failures, "sfdisk chain, as sfdisk -d", got, sfdisk_logical(image))
    check(failures, "sfdisk chain, as partx", got, partx_logical(image))
    check_system_view(failures, "sfdisk chain", dump(tool, image), image)

    # Linux's numbering where sfdisk takes one extended entry only: two
    # extended entries, an entry 0 of type 00 with a size, one of size 0.
    image = work / "chains.img"
    image.write_bytes(bytes(64 << 20))
    put_table(image, 0, [entry(0x83, 2048, 2048), entry(0x05, 8192, 32768),
                         entry(0x0F, 65536, 16384)])
    put_table(image, 8192, [entry(0x83, 2048, 1024), entry(0x05, 4096, 4096)])
    put_table(image, 12288, [entry(0x00, 2048, 1024), entry(0x05, 8192, 4096)])
    put_table(image, 16384, [entry(0x83, 2048, 0), entry(0x05, 12288, 4096)])
    put_table(image, 20480, [entry(0x82, 63, 1024)])
    put_table(image, 65536, [entry(0x07, 2048, 1024)])
    lines = dump(tool, image)
    check(failures, "two extended entries, as partx", logical_of(lines), partx_logical(image))
    check(failures, "two extended entries, no break", [l for l in lines if l.startswith("broken")],
          [])


def sgdisk_table(image):
    """The facts of sgdisk -p and sgdisk -i N in format_dump's words."""
    listing = run("sgdisk", "-p", str(image))
    disk = re.search(r"Disk identifier \(GUID\): (\S+)", listing)[1]
    entries = re.search(r"holds up to (\d+) entries", listing)[1]
    usable = re.search(r"First usable sector is (\d+), last usable sector is (\d+)", listing)
    lines = [f"disk {disk} first={usable[1]} last={usable[2]} entries={entries}"]
    for number in re.findall(r"^\s+(\d+)\s+\d+\s+\d+", listing, re.M):
        info = run("sgdisk", "-i", number, str(image))
        field = lambda name: re.search(rf"^{name}: (.*)$", info, re.M)[1]
        lines.append(f"entry {number} first={field('First sector').split()[0]}"
                     f" last={field('Last sector').split()[0]}"
                     f" type={field('Partition GUID code').split()[0]}"
                     f" unique={field('Partition unique GUID')}"
                     f" attributes={field('Attribute flags')}"
                     f" name={field('Partition name')}")
    return lines


def format_table(lines):
    out = []
    for line in lines:
        if line.startswith("disk "):
            out.append(re.sub(r" array=\d+$", "", line))
        elif line.startswith("entry "):
            out.append(line)
    return out


def check_gpt(tool, work, failures):
    image = work / "gpt.img"
    image.write_bytes(bytes(32 << 20))
    run("sgdisk", "-n", "1:2048:+1M", "-t", "1:EF00", "-c", "1:EFI system",
        "-n", "2:0:+4M", "-t", "2:8300", "-c", "2:donn\u00e9es \u2603", "-A", "2:set:2",
        "-A", "2:set:60", "-n", "5:0:+2M", "-t", "5:0700", "-n", "3:0:0", "-t", "3:8200",
        str(image))
    want = sgdisk_table(image)
    lines = dump(tool, image)
    check(failures, "GPT, taken from", [l for l in lines if l.startswith(("gpt", "protective"))],
          ["protective 1 hybrid 0", "gpt primary primary=0 backup=-1"])
    check(failures, "GPT, as sgdisk", format_table(lines), want)

    # The primary header or its array damaged: the backup, at the disk's end,
    # gives the same table, from its own array.
    good = image.read_bytes()
    last = (32 << 20) // 512 - 1
    for what, at, fault in (("primary header", 512 + 40, 4), ("primary array", 1024 + 5, 12)):
        damaged = bytearray(good)
        damaged[at] ^= 0xFF
        image.write_bytes(damaged)
        lines = dump(tool, image)
        check(failures, f"damaged {what}, taken from", [l for l in lines if l.startswith("gpt")],
              [f"gpt backup primary={fault} backup=0"])
        check(failures, f"damaged {what}, as sgdisk", format_table(lines), want)
        disk = [l for l in lines if l.startswith("disk ")]
        check(failures, f"damaged {what}, backup array",
              [re.search(r" array=(\d+)$", l)[1] for l in disk], [str(last - 32)])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dump", required=True)
    opts = parser.parse_args()
    for peer in ("sfdisk", "partx", "sgdisk"):
        if subprocess.run(["sh", "-c", f"command -v {peer}"], capture_output=True).returncode:
            print(f"check_images: {peer} is missing (apt-get install fdisk util-linux gdisk)")
            return SKIP
    failures = []
    with tempfile.TemporaryDirectory(prefix="format-images-") as work:
        check_dos(opts.dump, Path(work), failures)
        check_ebr_layouts(opts.dump, Path(work), failures)
        check_slices(opts.dump, Path(work), failures)
        check_gpt(opts.dump, Path(work), failures)
    for f in failures:
        print(f)
    print("check_images:", "FAILED" if failures else "all agree")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
