"""kelmo: list the partition table, back the MBR up, write it from a file
after a confirmation, install boot code keeping the partition table."""

from e2elib import DIR, PROMPT, Case, Image, entry, golden, mbr, pattern, sector, syntax
from disks import (D0, D0_MBR, D1, D1_MBR, EDGE, EXAMPLE, F0, HALFSIG, SHORT, SWAPPED, ZEROS, disk_sig,
                   DAMAGE, backed, corrupted, drive_line, identity, new_mbr, no_disk, past_end, sig_change, wrote)
from disks import D0_PAST, UNKNOWN_CODE, ends_past, holds, mbr_note, saved_note, NO_NAMES

NEW = new_mbr("new mbr")                     # 512 bytes with the signature
NOSIG = new_mbr("no signature", b"\0\0")     # 512 bytes without it
B446 = pattern("bootcode 446", 446)
B100 = pattern("bootcode 100", 100)
LONGFILE = new_mbr("long file") + pattern("tail", 88)
OLD = pattern("old backup", 900)

BLANK = Image.sectors(2, {})                 # sector 0 all zero: no 55 AA


def installed(n, name, d, w):
    return f"Bootcode ({n} bytes) from {name} installed to {d} sucessfully [{w} bytes written]\n"


def asks(d, img, replaces, first=DAMAGE, new=None, warnings="", codes=(UNKNOWN_CODE, UNKNOWN_CODE),
         question=PROMPT):
    """What -w prints up to its question: the warning, which drive it is,
    what the write does to its partition table, the boot code of the file
    and of the drive (codes), the disk signature (new: the sector written)
    and the warnings before the question (or the line in its place)."""
    table = "This replaces the partition table" if replaces else "The partition table"
    table += f" of drive {d}" + ("" if replaces else " stays as it is") + ".\n"
    change = sig_change(d, img.sector(0), new) if new is not None else ""
    return first + identity(d, img) + "* " + table + holds(d, *codes) + change + warnings + question


def short(name, n):
    return f"*Warning: {name} holds only {n} bytes; the rest of sector 0 stays as the drive has it.\n"


def longer(name, n, used):
    return f"*Warning: {name} holds {n} bytes; only its first {used} are used.\n"


def keeps(d, img):
    return f"* Drive {d} keeps its disk signature {disk_sig(img.sector(0))}.\n"


def K(name, args, **kw):
    kw.setdefault("disks", [D0, D1])
    return Case("kelmo/" + name, "kelmo", args, **kw)


USAGE = dict(err=syntax("kelmo"), status=255)


def refused(what, before=""):
    """A command line refused with its one line before the syntax text."""
    return dict(err=before + f"kelmo: {what}\n" + syntax("kelmo"), status=255)
LIST_D0 = golden("kelmo-list-d0.out")
LIST_D1 = golden("kelmo-list-d1.out")

# entries of type 0C, 83, A5 and an empty one; kelmo.os tests the loader's
# rules through the names the listing shows
NAMED_MBR = mbr([entry(0x80, (1, 1, 0), 0x0C, (2, 2, 2), 63, 100),
                 entry(0, (0, 0, 0), 0x83, (0, 0, 0), 200, 300),
                 entry(0, (0, 0, 0), 0xA5, (0, 0, 0), 500, 600)])
NAMED = Image.sectors(1, {0: NAMED_MBR})
NAMED_OS = ("# kelmo.os for the listing\n"
            "0C Old Win95 FAT32 (LBA)  # the blanks before this comment stay\n"
            "0c FAT32L\n"
            "83 Linux\n"
            "zz Bad line\n"
            "a5h VeryLongTypeName BSD slice\r\n"
            "100 Wrap\n"
            "-1 Negative\n")

CASES = [
    # --- listing
    K("list-example-golden", [], err=mbr_note("80", "none (zeros)") + ends_past(1, 4), disks=[EXAMPLE], out=golden("kelmo-list-example.out")),
    K("list-field-edges", [], err=mbr_note("80", "none (zeros)") + "*Warning: Partition 1 of drive 80 has the boot flag 7F, neither 00 nor 80; the system then ignores the whole table.\n"
      + ends_past(1, 1) + ends_past(2, 1) + ends_past(4, 1), disks=[EDGE], out=golden("kelmo-list-edges.out")),
    K("list-all-empty", [], err=mbr_note("80", "none (zeros)"), disks=[ZEROS], out=golden("kelmo-list-empty.out")),
    # native kelmo is Linux's alone: under Wine it runs only through a map
    K("list-default-drive", [], err=mbr_note("80", "unknown boot code", "7185E8D6") + D0_PAST, out=LIST_D0, native=True, targets=("linux",)),
    K("list-swapped-signature", [], disks=[SWAPPED], err=NO_NAMES + "Illegal MBR.\n"),
    K("list-half-signature", [], disks=[HALFSIG], err=NO_NAMES + "Illegal MBR.\n"),
    K("list-names-from-kelmo.os", [], err=mbr_note("80", "none (zeros)", names=True) + ends_past(1, 1) + ends_past(2, 1) + ends_past(3, 1), disks=[NAMED], files={"kelmo.os": NAMED_OS}, out=golden("kelmo-list-names.out")),
    K("list-name-for-id-0", [], err=mbr_note("80", "none (zeros)", names=True) + ends_past(1, 4), disks=[EXAMPLE],
      files={"kelmo.os": "00 Empty unused slot\n06 FAT16 DOS 3.31+\n"},
      out=golden("kelmo-list-name-for-id-0.out")),

    # --- drive arguments
    K("drive-starting-with-letter-usage", ["a1"], **refused("'a1' is no drive number; name a disk or image with --disk")),
    K("drive-leading-zero", ["081"], err=drive_line("81") + mbr_note("81", "unknown boot code", "46B3F84D"), out=LIST_D1),
    K("drive-0x-prefix", ["0x81"], err=drive_line("81") + mbr_note("81", "unknown boot code", "46B3F84D"), out=LIST_D1),
    K("drive-180", ["180"], err=drive_line("180") + mbr_note("180", "unknown boot code", "7185E8D6") + ends_past(1, 200, "180"), out=LIST_D0),
    K("two-drives-second-used", ["81", "80"], err=drive_line("81") + drive_line("80") + mbr_note("80", "unknown boot code", "7185E8D6") + D0_PAST, out=LIST_D0),
    K("drive-above-32-bits-refused", ["100000000"],
      err="Number out of range: 100000000\n" + syntax("kelmo"), status=255),
    K("bad-drive-after-good-drive", ["81", "a1"],
      **refused("'a1' is no drive number; name a disk or image with --disk", drive_line("81"))),

    # --- options
    K("option-last-usage", ["-b"], **refused("option '-b' needs a value")),
    K("option-last-after-drive", ["81", "-b"], **refused("option '-b' needs a value", drive_line("81"))),
    K("option-upper-case-usage", ["-B", "x.sec"], **refused("unknown option '-B'")),
    K("option-unknown-usage", ["-x", "x.sec"], **refused("unknown option '-x'")),
    K("option-lone-dash-usage", ["-", "x.sec"], **refused("unknown option '-'")),
    K("option-double-dash-usage", ["--b", "x.sec"], **refused("unknown option '--b'")),
    K("option-file-starting-with-dash", ["-b", "-x"], err=saved_note("the MBR"), out=backed("80", "-x"),
      files_after={"-x": D0_MBR}),
    K("option-letter-then-more", ["-bfoo", "out.sec"], err=saved_note("the MBR"), out=backed("80", "out.sec"),
      files_after={"out.sec": D0_MBR}),
    K("two-options-last-wins", ["-w", "missing.bin", "-b", "b.sec"], err=saved_note("the MBR"), out=backed("80", "b.sec"),
      files_after={"b.sec": D0_MBR}),
    K("option-then-drive", ["-b", "b.sec", "81"], err=drive_line("81") + saved_note("the MBR"), out=backed("81", "b.sec"),
      files_after={"b.sec": D1_MBR}),

    # --- backup
    K("backup", ["-b", "bk.sec"], err=saved_note("the MBR"), out=backed("80", "bk.sec"), files_after={"bk.sec": D0_MBR}),
    K("backup-replaces-longer-file", ["-b", "bk.sec"], err=saved_note("the MBR"), files={"bk.sec": OLD}, out=backed("80", "bk.sec"),
      files_after={"bk.sec": D0_MBR}),
    K("backup-floppy", ["-b", "fl.sec", "0"], floppies={0: F0}, err=drive_line("00") + saved_note("the MBR"),
      out=backed("00", "fl.sec"), files_after={"fl.sec": F0.sector(0)}, native=True, targets=("linux",)),
    K("backup-write-fails-dev-full", ["-b", "/dev/full"],
      err="/dev/full: No space left on device\n", status=1, targets=("linux",)),

    # --- write
    K("write-512-with-signature", ["-w", "new.mbr"], files={"new.mbr": NEW}, stdin="y\n",
      err=asks("80", D0, True, new=NEW), out=wrote("new.mbr"), disks_after={0: D0.with_bytes(0, NEW)}),
    K("write-446-keeps-table", ["-w", "b446.bin"], files={"b446.bin": B446}, stdin="y\n",
      err=asks("80", D0, False, new=B446, warnings=short("b446.bin", 446)), out=wrote("b446.bin"),
      disks_after={0: D0.with_bytes(0, B446)}),
    K("write-empty-file", ["-w", "empty.bin"], files={"empty.bin": b""}, stdin="y\n",
      err=asks("80", D0, False, corrupted(0), warnings=short("empty.bin", 0)), out=wrote("empty.bin")),
    K("write-512-without-signature", ["-w", "nosig.bin"], files={"nosig.bin": NOSIG}, stdin="y\n",
      err=asks("80", D0, True, corrupted(512), NOSIG), out=wrote("nosig.bin"), disks_after={0: D0.with_bytes(0, NOSIG)}),
    K("write-file-longer-than-512", ["-w", "long.bin"], files={"long.bin": LONGFILE}, stdin="y\n",
      err=asks("80", D0, True, new=LONGFILE, warnings=longer("long.bin", 600, 512)), out=wrote("long.bin"),
      disks_after={0: D0.with_bytes(0, LONGFILE[:512])}),
    K("write-second-drive", ["-w", "new.mbr", "81"], files={"new.mbr": NEW}, stdin="y\n",
      err=drive_line("81") + asks("81", D1, True, new=NEW), out=wrote("new.mbr", "81"),
      disks_after={1: D1.with_bytes(0, NEW)}),
    K("write-drive-180", ["-w", "new.mbr", "180"], files={"new.mbr": NEW}, stdin="y\n",
      err=drive_line("180") + asks("180", D0, True, new=NEW), out=wrote("new.mbr", "180"),
      disks_after={0: D0.with_bytes(0, NEW)}),
    K("write-floppy", ["-w", "new.mbr", "0"], files={"new.mbr": NEW}, floppies={0: F0}, stdin="y\n",
      err=drive_line("00") + asks("00", F0, True, new=NEW), out=wrote("new.mbr", "00"),
      floppies_after={0: F0.with_bytes(0, NEW)}),
    K("write-446-merged-signature-is-drives", ["-w", "b446.bin"], disks=[SWAPPED], files={"b446.bin": B446},
      stdin="y\n", err=asks("80", SWAPPED, False, corrupted(446), B446, short("b446.bin", 446)),
      out=wrote("b446.bin"),
      disks_after={0: SWAPPED.with_bytes(0, B446)}),

    # --- install
    # a drive with a disk signature keeps it: 440 bytes of boot code
    K("install-512-keeps-table-and-disk-signature", ["-i", "boot.bin"], files={"boot.bin": NEW},
      err=identity("80", D0) + holds() + keeps("80", D0),
      out=installed(512, "boot.bin", "80", 440), disks_after={0: D0.with_bytes(0, NEW[:440])}),
    K("install-446-keeps-disk-signature", ["-i", "b446.bin"], files={"b446.bin": B446},
      err=identity("80", D0) + holds() + keeps("80", D0),
      out=installed(446, "b446.bin", "80", 440), disks_after={0: D0.with_bytes(0, B446[:440])}),
    # the same signature in the file draws no line
    K("install-446-same-disk-signature-no-line", ["-i", "same.bin"],
      files={"same.bin": B446[:440] + D0_MBR[440:446]}, err=identity("80", D0) + holds(),
      out=installed(446, "same.bin", "80", 440), disks_after={0: D0.with_bytes(0, B446[:440])}),
    # a drive without one takes all 446 bytes, the file's signature with them
    K("install-512-no-disk-signature-446", ["-i", "boot.bin"], disks=[EXAMPLE], files={"boot.bin": NEW},
      err=identity("80", EXAMPLE) + holds("80", "unknown boot code", "none (zeros)"), out=installed(512, "boot.bin", "80", 446),
      disks_after={0: EXAMPLE.with_bytes(0, NEW[:446])}),
    # no 55 AA on the drive: the BIOS would not start the code
    K("install-no-boot-signature-warns", ["-i", "b100.bin"], disks=[BLANK], files={"b100.bin": B100},
      err=identity("80", BLANK) + holds("80", "unknown boot code", "none (zeros)") + "*Warning: Drive 80 has no boot signature (55 AA); the BIOS will not "
      "start this boot code.\n" + short("b100.bin", 100), out=installed(100, "b100.bin", "80", 100),
      disks_after={0: BLANK.with_bytes(0, B100)}),
    K("install-100", ["-i", "b100.bin"], files={"b100.bin": B100}, err=identity("80", D0) + holds() + short("b100.bin", 100),
      out=installed(100, "b100.bin", "80", 100), disks_after={0: D0.with_bytes(0, B100)}),
    K("install-empty-untouched", ["-i", "empty.bin"], files={"empty.bin": b""},
      err="*Warning: empty.bin holds 0 bytes; nothing is installed.\n",
      out=installed(0, "empty.bin", "80", 0)),
    K("install-second-drive", ["-i", "boot.bin", "81"], files={"boot.bin": NEW},
      err=drive_line("81") + identity("81", D1) + holds("81") + keeps("81", D1),
      out=installed(512, "boot.bin", "81", 440), disks_after={1: D1.with_bytes(0, NEW[:440])}),

    # --- Linux: a missing image is never created
    K("write-linux-device-entry-without-image", ["-w", "new.mbr", "81"], files={"new.mbr": NEW},
      stdin="y\n", sysblock=[("sda", True, D0), ("sdb", True, None)],
      err=drive_line("81") + "Cannot open ./dev/sdb: No such file or directory\n" + DAMAGE + PROMPT
      + "Cannot open ./dev/sdb: No such file or directory\nCannot write MBR\n", status=2, targets=("linux",)),
]

# --- the file of an action cannot be opened: it is opened before the drive
# is read, so the drive never matters
for _act, _what in (("-b", "backup"), ("-w", "write"), ("-i", "install")):
    CASES += [
        K(f"{_what}-file-cannot-be-opened", [_act, "nodir/f.bin"],
          err="nodir/f.bin: No such file or directory\n", status=1),
        K(f"{_what}-file-cannot-be-opened-before-missing-drive", [_act, "nodir/f.bin", "82"],
          err=drive_line("82") + "nodir/f.bin: No such file or directory\n", status=1),
        K(f"{_what}-file-is-directory", [_act, "adir"], files={"adir": DIR},
          err="adir: Is a directory\n", status=1),
    ]

# --- a drive that cannot be read: not there (82), or an image too short for
# one sector; nothing is written and no file is left behind. The reason comes
# first, before the question; a write that is tried fails with its own reason.
# (name, arguments, files, stdin, lines before the failure, the failure, short image too)
_UNREADABLE = [
    ("list", [], {}, "", "", "Cannot read MBR.\n", True),
    ("backup-no-file-left", ["-b", "bk.sec"], {}, "", "", "Cannot read MBR\n", True),
    ("backup-keeps-file", ["-b", "bk.sec"], {"bk.sec": OLD}, "", "", "Cannot read MBR\n", True),
    ("write-446-not-written", ["-w", "b446.bin"], {"b446.bin": B446}, "y\n", "", "Cannot read MBR\n", True),
    ("write-empty-not-written", ["-w", "empty.bin"], {"empty.bin": b""}, "y\n", "", "Cannot read MBR\n", True),
    ("write-512-cannot-write", ["-w", "new.mbr"], {"new.mbr": NEW}, "y\n", DAMAGE + PROMPT,
     "Cannot write MBR\n", False),
    ("install-512", ["-i", "boot.bin"], {"boot.bin": NEW}, "", "", "Cannot install bootcode\n", False),
    ("install-446", ["-i", "b446.bin"], {"b446.bin": B446}, "", "", "Cannot install bootcode\n", False),
    ("install-100-not-written", ["-i", "b100.bin"], {"b100.bin": B100}, "", "", "Cannot read MBR\n", True),
    ("install-empty-not-written", ["-i", "empty.bin"], {"empty.bin": b""}, "", "", "Cannot read MBR\n", True),
]
for _what, _args, _files, _stdin, _before, _err, _short in _UNREADABLE:
    _tried = _err in ("Cannot write MBR\n", "Cannot install bootcode\n")
    # the listing would use type names
    _names = NO_NAMES if _what == "list" else ""
    CASES.append(K(f"{_what}-missing-drive", _args + ["82"], files=_files, stdin=_stdin,
                   err=drive_line("82") + _names + no_disk("82") + _before + (no_disk("82") if _tried else "")
                   + _err, status=2))
    if _short:
        CASES.append(K(f"{_what}-short-image", _args, disks=[SHORT], files=_files, stdin=_stdin,
                       err=_names + past_end("80", 0, 0) + _before + _err, status=2))

# --- the prompt: (answer lines, prompts shown, written?)
_ANSWERS = {
    "enter": ("\n", 1, False),
    "blank-then-y": (" y\n", 1, False),
    "tab-then-y": ("\ty\n", 1, False),
    "y": ("y\n", 1, True),
    "upper-Y": ("Y\n", 1, True),
    "yes-word": ("yes please\n", 1, True),
    "n": ("n\n", 1, False),
    "upper-N": ("N\n", 1, False),
    "other-then-y": ("x\ny\n", 2, True),
    "two-others-then-n": ("x\n?\nn\n", 3, False),
    "end-of-input": ("", 1, False),
    "other-then-end-of-input": ("x\n", 2, False),
    "long-line-rest-discarded": ("x" * 38 + "y\nn\n", 2, False),
    "long-line-then-y": ("q" * 100 + "\ny\n", 2, True),
    # bytes, one line at a time: a NUL or a Ctrl+Z byte is a character of its line
    "nul-line-then-n": ("\0\nn\ny\n", 2, False),
    "nul-inside-line-then-n": ("x\0y\nn\ny\n", 2, False),
    "ctrl-z-line-then-n": ("\x1a\nn\ny\n", 2, False),
    "ctrl-z-line-then-y": ("\x1a\ny\n", 2, True),
    "crlf-blank-line": ("\r\ny\n", 1, False),
}
for _what, (_stdin, _prompts, _yes) in _ANSWERS.items():
    CASES.append(K("prompt-" + _what, ["-w", "new.mbr"], files={"new.mbr": NEW}, stdin=_stdin,
                   err=asks("80", D0, True, new=NEW) + PROMPT * (_prompts - 1),
                   out=wrote("new.mbr") if _yes else "MBR not written\n",
                   disks_after={0: D0.with_bytes(0, NEW)} if _yes else {}))

# --- the prompt on a terminal (under Wine a console in tmux): text typed
# before the prompt is discarded
CASES += [
    K("prompt-tty-typeahead-y-discarded", ["-w", "new.mbr"], files={"new.mbr": NEW},
      tty_typeahead=b"y\n", stdin="n\n", err=asks("80", D0, True, new=NEW), out="MBR not written\n"),
    K("prompt-tty-typeahead-n-discarded", ["-w", "new.mbr"], files={"new.mbr": NEW},
      tty_typeahead=b"n\n", stdin="y\n", err=asks("80", D0, True, new=NEW), out=wrote("new.mbr"),
      disks_after={0: D0.with_bytes(0, NEW)}),
    # on a Windows console Ctrl+Z then Enter ends the input, as Windows users type it
    K("prompt-console-ctrl-z-ends-the-input", ["-w", "new.mbr"], files={"new.mbr": NEW},
      tty_typeahead=b"", stdin=b"\x1a\n", err=asks("80", D0, True, new=NEW),
      out="MBR not written\n", targets=("wine",)),
]

# --- a protective MBR: its partitions are in a GUID partition table
PROTECTIVE = Image.sectors(1, {0: mbr([entry(0x00, (0x00, 0x02, 0x00), 0xEE, (0xFF, 0xFF, 0xFF), 1,
                                             0xFFFFFFFF)])})
CASES.append(K("list-protective-mbr-without-gpt-warns", [], disks=[PROTECTIVE],
               err=mbr_note("80", "none (zeros)") + "*Warning: Drive 80 has a protective MBR but no valid GUID partition table.\n"
               + ends_past(1, 1), out=golden("kelmo-list-protective.out")))

# --- what a file or a sector holds that is not what the action takes
CASES += [
    K("backup-zero-sector-warned", ["-b", "z.sec"], disks=[BLANK],
      err="*Warning: Sector 0 of drive 80 holds only zeros.\n" + saved_note("the MBR", "none (zeros)"), out=backed("80", "z.sec"),
      files_after={"z.sec": bytes(512)}),
    # the drive has a disk signature: 440 bytes of the 600 are used
    K("install-longer-file-warned", ["-i", "long.bin"], files={"long.bin": LONGFILE},
      err=identity("80", D0) + holds() + keeps("80", D0) + longer("long.bin", 600, 440),
      out=installed(512, "long.bin", "80", 440),
      disks_after={0: D0.with_bytes(0, LONGFILE[:440])}),
]

# --- kelmo.os from any directory: too large a file is no type-name file, and
# its text reaches the terminal escaped
_BIG_OS = "0C FAT32 FAT32\n" + "#" * (1 << 20) + "\n"
CASES += [
    K("list-kelmo.os-larger-than-1-MiB", [], disks=[NAMED], files={"kelmo.os": _BIG_OS},
      err="*Warning: kelmo.os is larger than 1 MiB; no type names are used.\n" + mbr_note("80", "none (zeros)", names=True)
      + ends_past(1, 1) + ends_past(2, 1) + ends_past(3, 1),
      out=golden("kelmo-list-names-none.out")),
    K("list-kelmo.os-text-escaped", [], err=mbr_note("80", "none (zeros)", names=True) + ends_past(1, 1) + ends_past(2, 1) + ends_past(3, 1), disks=[NAMED],
      files={"kelmo.os": b"0C \x1b]0;owned\x07 FAT32 \xe2\x80\xaeLBA\x1b[2J\n83 Li\xffnux \xc2\x85ok\n"},
      out=golden("kelmo-list-names-escaped.out")),
]
