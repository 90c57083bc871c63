"""bootpull: the boot sector of a primary partition to a file, named after
the partition's type when kelmo.os names it."""

from e2elib import Case, Image, entry, mbr, pattern, syntax
from disks import (drive_line, file_line, no_disk, part_line, past_end, reading, BIG, D0, D1, FAR, PAST, SHORT,
                   saved)
from disks import CUT_SHORT, NO_NAMES, no_number, not_a_number, pulled, read_as, saved_note

NAMES = "# type names\n06 FAT16 DOS 3.31+ 16-bit FAT\n83 Linux Linux native\n"
OLD = pattern("old bootpull file", 700)


def B(name, args, **kw):
    kw.setdefault("disks", [D0, D1])
    return Case("bootpull/" + name, "bootpull", args, **kw)


def usage(before=""):
    return dict(err=before + syntax("bootpull"), status=255)


def refused(arg, shown=None, ranges=None):
    """A partition number refused: before the drive is read, or after it with
    the partitions it has (ranges) and the note on the missing kelmo.os."""
    line = part_line(shown if shown is not None else arg)
    if ranges is not None:
        line += NO_NAMES
    return usage(line + f"Invalid partition number(1..4): {arg}\n"
                 + (f"* Drive 80 has partitions {ranges}.\n" if ranges is not None else ""))


def bad_name(name):
    return (f"* Found system id: '{name}'\n"
            f"*Warning: Type name '{name}' is not a plain file name; using 'abs.sec'.\n")


EMPTY_3 = "*Warning: Partition 3 of drive 80 is empty; sector 0 (the MBR) is saved instead.\n"

CASES = [
    # --- command line
    B("no-args-usage", [], **usage()),
    B("four-args-usage", ["1", "80", "a.sec", "x"], **usage()),
    B("help-question-mark", ["-?"], **usage()),
    B("help-h", ["-h"], **usage()),
    B("help-slash-question-mark", ["/?"], **usage()),
    B("help-slash-question-mark-after-drive-line", ["/?", "81"], **usage(drive_line("81"))),
    B("help-h-after-file-and-drive-lines", ["-h", "81", "x.sec"],
      **usage(file_line("x.sec") + drive_line("81"))),
    B("partition-0-refused", ["0"], **refused("0")),
    B("partition-5-refused", ["5"], **refused("5", ranges="1-4")),
    B("partition-minus-1-refused", ["-1"], **refused("-1")),
    B("partition-int-max-refused", ["2147483647"], **refused("2147483647", ranges="1-4")),
    B("partition-above-int-range", ["2147483648"], **usage("Number out of range: 2147483648\n")),
    B("partition-below-int-range", ["-2147483649"], **usage("Number out of range: -2147483649\n")),
    B("drive-above-32-bits-refused", ["1", "100000000"], **usage("Number out of range: 100000000\n")),

    # --- saving without type names
    B("partition-1-abs.sec", ["1"], err=pulled(1) + reading(63) + saved_note(),
      out=saved(63, "80", "abs.sec"), files_after={"abs.sec": D0.sector(63)}),
    B("partition-2abc-is-2-mark-byte-510-ignored", ["2abc"],
      err=read_as("2abc", "partition 2") + pulled(2) + reading(100) + saved_note(CUT_SHORT),
      out=saved(100, "80", "abs.sec"), files_after={"abs.sec": D0.sector(100)}),
    B("empty-entry-saves-mbr", ["3"], err=pulled(3) + reading(0) + EMPTY_3 + saved_note("the MBR"),
      out=saved(0, "80", "abs.sec"), files_after={"abs.sec": D0.sector(0)}),
    B("invalid-boot-mark-warned-and-saved", ["4"],
      err=pulled(4) + reading(150) + "*Warning: Boot code mark is invalid.\n" + "* The sector holds no known boot code.\n" + saved_note(CUT_SHORT),
      out=saved(150, "80", "abs.sec"), files_after={"abs.sec": D0.sector(150)}),
    B("drive-and-file", ["1", "81", "d1.sec"],
      err=file_line("d1.sec") + drive_line("81") + pulled(1) + reading(2) + saved_note(CUT_SHORT),
      out=saved(2, "81", "d1.sec"), files_after={"d1.sec": D1.sector(2)}),
    B("drive-180-low-8-bits", ["1", "180"], err=drive_line("180") + pulled(1) + reading(63) + saved_note(),
      out=saved(63, "180", "abs.sec"), files_after={"abs.sec": D0.sector(63)}),
    B("success-replaces-longer-file", ["1", "80", "keep.sec"], files={"keep.sec": OLD},
      err=file_line("keep.sec") + drive_line("80") + pulled(1) + reading(63) + saved_note(),
      out=saved(63, "80", "keep.sec"), files_after={"keep.sec": D0.sector(63)}),

    # --- type names
    B("type-name-names-file", ["1"], files={"kelmo.os": NAMES},
      err=part_line(1) + "* Found system id: 'FAT16', use as filename: 'FAT16.sec'.\n" + reading(63) + saved_note(),
      out=saved(63, "80", "FAT16.sec"), files_after={"FAT16.sec": D0.sector(63)}),
    B("type-name-with-file-argument", ["1", "80", "mine.sec"], files={"kelmo.os": NAMES},
      err=file_line("mine.sec") + drive_line("80") + part_line(1) + "* Found system id: 'FAT16'\n"
      + reading(63) + saved_note(), out=saved(63, "80", "mine.sec"), files_after={"mine.sec": D0.sector(63)}),
    B("type-without-name-abs.sec", ["4"], files={"kelmo.os": NAMES},
      err=part_line(4) + reading(150) + "*Warning: Boot code mark is invalid.\n" + "* The sector holds no known boot code.\n" + saved_note(CUT_SHORT),
      out=saved(150, "80", "abs.sec"), files_after={"abs.sec": D0.sector(150)}),
    B("type-name-for-empty-entry", ["3"], files={"kelmo.os": "00 Empty unused\n"},
      err=part_line(3) + "* Found system id: 'Empty', use as filename: 'Empty.sec'.\n" + reading(0)
      + EMPTY_3 + saved_note("the MBR"),
      out=saved(0, "80", "Empty.sec"), files_after={"Empty.sec": D0.sector(0)}),
    B("type-name-150-chars-used-whole", ["1"], files={"kelmo.os": "06 " + "T" * 150 + "\n"},
      err=part_line(1) + f"* Found system id: '{'T' * 150}', use as filename: '{'T' * 150}.sec'.\n"
      + reading(63) + saved_note(), out=saved(63, "80", "T" * 150 + ".sec"),
      files_after={"T" * 150 + ".sec": D0.sector(63)}),

    # --- failures
    B("missing-drive", ["1", "82"], files={"kelmo.os": NAMES},
      err=drive_line("82") + part_line(1) + no_disk("82") + "Cannot read MBR!\n", status=2),
    B("short-image", ["1"], disks=[SHORT], files={"kelmo.os": NAMES},
      err=part_line(1) + past_end("80", 0, 0) + "Cannot read MBR!\n", status=2),
    B("output-cannot-be-created-before-reading", ["1", "80", "nodir/b.sec"],
      err=file_line("nodir/b.sec") + drive_line("80") + pulled(1)
      + "nodir/b.sec: No such file or directory\n", status=1),
    B("named-output-cannot-be-created", ["1"], files={"kelmo.os": "06 FAT16\n", "FAT16.sec/x": "x"},
      err=part_line(1) + "* Found system id: 'FAT16', use as filename: 'FAT16.sec'.\n"
      + "FAT16.sec: Is a directory\n", status=1),
    B("partition-past-end-no-file-left", ["1"], disks=[PAST],
      err=pulled(1) + reading(5000) + past_end("80", 5000, 8) + "Cannot read sector!\n", status=2),
    B("partition-ffffffff-unsigned-past-end", ["2"], disks=[PAST],
      err=pulled(2) + reading(4294967295) + past_end("80", 4294967295, 8) + "Cannot read sector!\n",
      status=2),
    B("failed-read-keeps-existing-file", ["1", "80", "keep.sec"], disks=[PAST], files={"keep.sec": OLD},
      err=file_line("keep.sec") + drive_line("80") + pulled(1) + reading(5000)
      + past_end("80", 5000, 8) + "Cannot read sector!\n", status=2),
    B("output-write-fails-dev-full", ["1", "80", "/dev/full"],
      err=file_line("/dev/full") + drive_line("80") + pulled(1) + reading(63)
      + "/dev/full: No space left on device\n", status=1, targets=("linux",)),

    # --- beyond 1 TiB on a sparse disk
    B("partition-beyond-2^31-sectors", ["1"], disks=[BIG], err=pulled(1) + reading(FAR) + saved_note(CUT_SHORT),
      out=saved(FAR, "80", "abs.sec"), files_after={"abs.sec": BIG.sector(FAR)}),
]

# --- a partition word that is no number is partition 0 (only -h, -? and /?
# ask for help), with a warning; one that looks like a file is refused
for _word in ("-H", "-help", "-hx", "x1", ""):
    CASES.append(B(f"partition-word-{_word or 'empty'}-is-0", [_word],
                   **usage(no_number(_word, "partition 0") + part_line(0)
                           + f"Invalid partition number(1..4): {_word}\n")))
CASES.append(B("partition-word-/?x-refused", ["/?x"], **usage(not_a_number("bootpull", "/?x", "partition"))))

# --- the type-name file's rules are the unit rows of
# tests/unit/type_names_test.cpp; this file, as a Windows editor saves it,
# names type 06 "FAT16" through the name of the output file
_FAT16_FILES = {
    "crlf": "06 FAT16\r\n",
}
for _what, _text in _FAT16_FILES.items():
    CASES.append(B("kelmo.os-" + _what, ["1"], files={"kelmo.os": _text},
                   err=part_line(1) + "* Found system id: 'FAT16', use as filename: 'FAT16.sec'.\n"
                   + reading(63) + saved_note(), out=saved(63, "80", "FAT16.sec"),
                   files_after={"FAT16.sec": D0.sector(63)}))

# --- type names that are no plain file name go to abs.sec with a warning
# (which names are plain: the unit rows of SectorFile.PlainFileNamesOnly);
# text from kelmo.os shows a backslash as \\
_BAD_NAMES = {
    "parent-path": "../evil",
    "backslash": "sub\\x",
}
for _what, _name in _BAD_NAMES.items():
    CASES.append(B("type-name-not-plain-" + _what, ["1"], files={"kelmo.os": f"06 {_name} desc\n"},
                   err=part_line(1) + bad_name(_name.replace("\\", "\\\\")) + reading(63) + saved_note(),
                   out=saved(63, "80", "abs.sec"),
                   files_after={"abs.sec": D0.sector(63)}))

# --- a result that holds something else than asked: said before the result line
_AT_ZERO = Image.sectors(16, {0: mbr([entry(0, (0, 0, 0), 0x0B, (0, 0, 0), 0, 16),
                                      entry(0, (0, 0, 0), 0x83, (0, 0, 0), 4, 8)], boot=pattern("at zero", 446))})
CASES += [
    B("entry-at-sector-0-saves-mbr", ["1"], disks=[_AT_ZERO], err=pulled(1) + reading(0)
      + "*Warning: Partition 1 of drive 80 starts at sector 0; sector 0 (the MBR) is saved.\n" + saved_note("the MBR"),
      out=saved(0, "80", "abs.sec"), files_after={"abs.sec": _AT_ZERO.sector(0)}),
    B("zero-boot-sector-warned", ["2"], disks=[_AT_ZERO], err=pulled(2) + reading(4)
      + "*Warning: Boot code mark is invalid.\n* The sector holds zeros.\n"
      "*Warning: Sector 4 of drive 80 holds only zeros.\n" + saved_note("zeros", "none (zeros)"),
      out=saved(4, "80", "abs.sec"), files_after={"abs.sec": bytes(512)}),
]
