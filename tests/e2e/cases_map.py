"""The device map itself: how its lines are read, what a bad map does, and
drives with 4096-byte logical sectors declared by the map."""

from e2elib import DIR, PROMPT, Case, Image, golden, pattern, sector
from disks import (D0, D0_MBR, D1, SIZE_LINE, drive_line, file_line, identity, new_mbr, no_disk, saved,
                   sig_change)
from disks import ends_past, holds, mbr_note, saved_note, NO_NAMES, SAVED
from faults import Fault

A, B = D0, D1


def sector_line(n):
    return f"* Using sector d#{n}.\n"


def M(name, tool, args, **kw):
    kw.setdefault("disks", [])
    return Case("map/" + name, tool, args, **kw)


def reads(name, text, images, drive="80", img=A, **kw):
    """secpull 1 from drive `drive` through the map `text`: sector 1 of img."""
    args = ["1"] if drive == "80" else ["1", drive]
    head = (drive_line(drive) if drive != "80" else "") + sector_line(1)
    return M(name, "secpull", args, device_map=text, map_images=images, err=head + SAVED,
             out=saved(1, drive, "abs.sec"), files_after={"abs.sec": img.sector(1)}, **kw)


# The rules of the map's text are the unit rows of tests/unit/device_map_test.cpp;
# these cases show that the tools read the map file by them.
CASES = [
    # --- the lines
    reads("crlf-comments-blank-lines", "# the drives\r\n\r\n  \t\r\n   # indented\r\n80 disks/a.img\r\n",
          {"disks/a.img": A}),
    # relative to the map's directory, not the working directory (which has
    # an image of that name too)
    M("relative-path-from-map-directory", "secpull", ["1"], map_env="../maps/m.map",
      root_files={"maps/m.map": "80 img/a.img\n"}, map_images={"maps/img/a.img": A, "w/img/a.img": B},
      err=sector_line(1) + SAVED, out=saved(1, "80", "abs.sec"), files_after={"abs.sec": A.sector(1)}),
    # only the listed drives exist
    M("unlisted-drive", "secpull", ["0", "81"], device_map="80 disks/a.img\n", map_images={"disks/a.img": A},
      err=drive_line("81") + sector_line(0) + no_disk("81") + "Cannot read sector!\n", status=2),
    M("empty-map-no-drives", "kelmo", [], device_map="# nothing\n",
      err=NO_NAMES + no_disk("80") + "Cannot read MBR.\n", status=2),
    # unset or empty: no map (the test-device build's own drives)
    Case("map/empty-variable-no-map", "secpull", ["1"], disks=[A], map_env="", native=True,
         err=sector_line(1) + SAVED, out=saved(1, "80", "abs.sec"), files_after={"abs.sec": A.sector(1)}),
]

# --- a map that cannot be taken ends the run before any file is made or
# any disk touched: (name, map text, line, what is wrong); which lines are
# wrong and why is for the unit rows
_BAD = [
    # an escape sequence would reach the terminal
    ("escape-sequence-shown-escaped", "\x1b[2J\x1b[31m80 disks/a.img\n", 1,
     "not a drive number: '\\x1B[2J\\x1B[31m80'"),
    ("utf-16", "\ufeff80 disks/a.img\r\n".encode("utf-16-le"), 0, "UTF-16 text; save the map as UTF-8"),
]
for _what, _text, _line, _why in _BAD:
    CASES.append(M(f"bad-line-{_what}", "secpull", ["0", "80", "o.sec"], device_map=_text,
                   map_images={"disks/a.img": A},
                   err=file_line("o.sec") + drive_line("80") + sector_line(0)
                   + f"../disks.map:{_line}: {_why}\n", status=2))
CASES += [
    M("bad-line-write-asks-nothing-writes-nothing", "kelmo", ["-w", "new.mbr"],
      device_map="80 disks/a.img\n81\n", map_images={"disks/a.img": A}, files={"new.mbr": sector("new")},
      stdin="y\n", err="../disks.map:2: no path for drive 81\n", status=2),
    M("missing-map-file", "kelmo", ["-b", "bk.sec"], map_env="../nothing.map",
      err="../nothing.map:0: No such file or directory\n", status=2),
    M("map-is-a-directory", "secpull", [], map_env="..", err="..:0: not a regular file\n", status=2),
]

# --- a map that is no regular file is never read: neither a FIFO (no writer,
# no end) nor a device (no end), and no temporary file is left
for _what, _map, _fault in [("fifo", "disks.fifo", Fault(fifos=["disks.fifo"])),
                            ("dev-zero", "/dev/zero", None)]:
    CASES.append(M(f"map-is-{_what}", "secpull", ["0", "80", "o.sec"], map_env=_map, fault=_fault,
                   err=file_line("o.sec") + drive_line("80") + sector_line(0)
                   + f"{_map}:0: not a regular file\n", status=2, targets=("linux",)))

# --- a drive that is neither a disk nor a disk image is refused once opened,
# without waiting on it; the save's temporary file goes
_NOT_A_DISK = [
    ("fifo", "w/drive.fifo", dict(fault=Fault(fifos=["drive.fifo"]))),
    ("character-device", "/dev/null", {}),
    ("directory", "w/adir", dict(files={"adir": DIR})),
]
for _what, _path, _kw in _NOT_A_DISK:
    _shown = "../" + _path if _path.startswith("w/") else _path
    CASES.append(M(f"drive-is-a-{_what}", "secpull", ["0", "80", "o.sec"], device_map=f"80 {_path}\n",
                   err=file_line("o.sec") + drive_line("80") + sector_line(0)
                   + f"Cannot open {_shown}: not a disk or disk image\nCannot read sector!\n",
                   status=2, targets=("linux",), **_kw))
CASES.append(M("drive-is-a-fifo-write-writes-nothing", "kelmo", ["-w", "new.mbr"],
               device_map="80 w/drive.fifo\n", fault=Fault(fifos=["drive.fifo"]),
               files={"new.mbr": sector("new")}, stdin="y\n",
               err="Cannot open ../w/drive.fifo: not a disk or disk image\n"
               + "Writing MBR can damage your partition table.\n" + PROMPT
               + "Cannot open ../w/drive.fifo: not a disk or disk image\nCannot write MBR\n", status=2,
               targets=("linux",)))

# --- a declared 4096-byte logical sector size on an image: sector N starts
# at N x 4096; files keep the first 512 bytes of a sector; -w and -i write
# the whole logical sector 0 and keep its bytes 512 to 4095
S4K = 4096
FOURK = Image(160 * S4K, {
    0: D0_MBR + pattern("4k sector 0 rest", S4K - 512),
    1 * S4K: pattern("4k sector 1", S4K),
    63 * S4K: sector("4k fat16") + pattern("4k fat16 rest", S4K - 512),
})
MAP4K = "80/4096 disks/4k.img\n"
NEW = new_mbr("4k new mbr")
B100 = pattern("4k bootcode", 100)


def K4(name, tool, args, **kw):
    return M("4096-" + name, tool, args, device_map=MAP4K, map_images={"disks/4k.img": FOURK}, **kw)


CASES += [
    K4("secpull-sector-1", "secpull", ["1"], err=sector_line(1) + SIZE_LINE + SAVED,
       out=saved(1, "80", "abs.sec"), files_after={"abs.sec": FOURK.read(S4K, 512)}),
    K4("bootpull-partition-1", "bootpull", ["1"],
       err="* Using partition #1.\n" + NO_NAMES + SIZE_LINE + "Reading: sector d#63\n" + saved_note(),
       out=saved(63, "80", "abs.sec"), files_after={"abs.sec": FOURK.read(63 * S4K, 512)}),
    K4("list", "kelmo", [], err=NO_NAMES + SIZE_LINE + mbr_note("80", "unknown boot code", "7185E8D6", names=True)
       + ends_past(1, 160), out=golden("kelmo-list-d0.out")),
    K4("write-keeps-rest-of-sector", "kelmo", ["-w", "new.mbr"], files={"new.mbr": NEW}, stdin="y\n",
       err=SIZE_LINE + "Writing MBR can damage your partition table.\n" + identity("80", FOURK, "../disks/4k.img")
       + "* This replaces the partition table of drive 80.\n" + holds() + sig_change("80", D0_MBR, NEW) + PROMPT,
       out="MBR from new.mbr wrote to 80 sucessfully\n",
       map_images_after={"disks/4k.img": FOURK.with_bytes(0, NEW)}),
    K4("install-keeps-rest-of-sector", "kelmo", ["-i", "b100.bin"], files={"b100.bin": B100},
       err=SIZE_LINE + identity("80", FOURK, "../disks/4k.img") + holds()
       + "*Warning: b100.bin holds only 100 bytes; the rest of sector 0 stays as the drive has it.\n",
       out="Bootcode (100 bytes) from b100.bin installed to 80 sucessfully [100 bytes written]\n",
       map_images_after={"disks/4k.img": FOURK.with_bytes(0, B100)}),
]
