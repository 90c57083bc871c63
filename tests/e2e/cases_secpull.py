"""secpull: one sector of a drive, by absolute number, to a file."""

from e2elib import DIR, Case, Image, pattern, sector, syntax
from disks import drive_line, file_line, no_disk, no_number, not_a_number, past_end, read_as, BIG, D0, D1, F0, F1, FAR, SHORT, saved
from disks import SAVED, SAVED_CUT, SAVED_MBR

LONG = "n" * 196 + ".sec"          # a 200-character file name
OLD = pattern("old file", 1000)     # an earlier file of the output name


def sector_line(n):
    return f"* Using sector d#{n}.\n"


def S(name, args, **kw):
    kw.setdefault("disks", [D0, D1])
    return Case("secpull/" + name, "secpull", args, **kw)


def usage(**kw):
    return dict(err=kw.pop("before", "") + syntax("secpull"), status=255, **kw)


CASES = [
    # --- the argument positions
    S("no-args-sector0-drive80-abs.sec", [], err=SAVED_MBR, out=saved(0, "80", "abs.sec"),
      files_after={"abs.sec": D0.sector(0)}),
    S("one-arg-sector", ["1"], err=sector_line(1) + SAVED, out=saved(1, "80", "abs.sec"),
      files_after={"abs.sec": D0.sector(1)}),
    S("two-args-sector-drive", ["2", "81"], err=drive_line("81") + sector_line(2) + SAVED_CUT,
      out=saved(2, "81", "abs.sec"), files_after={"abs.sec": D1.sector(2)}),
    S("three-args-order-file-drive-sector", ["15", "81", "out.sec"],
      err=file_line("out.sec") + drive_line("81") + sector_line(15) + SAVED_CUT,
      out=saved(15, "81", "out.sec"), files_after={"out.sec": D1.sector(15)}),
    S("four-args-usage", ["0", "80", "a.sec", "b"], **usage()),
    S("last-sector", ["199"], err=sector_line(199) + SAVED_CUT, out=saved(199, "80", "abs.sec"),
      files_after={"abs.sec": D0.sector(199)}),

    # --- number parsing
    S("sector-blank-sign", [" +1"], err=sector_line(1) + SAVED, out=saved(1, "80", "abs.sec"),
      files_after={"abs.sec": D0.sector(1)}),
    S("sector-decimal-stops-at-x", ["0x3f"], err=read_as("0x3f", "sector 0") + sector_line(0) + SAVED_MBR,
      out=saved(0, "80", "abs.sec"),
      files_after={"abs.sec": D0.sector(0)}),
    S("drive-180-low-8-bits", ["0", "180"], err=drive_line("180") + sector_line(0) + SAVED_MBR,
      out=saved(0, "180", "abs.sec"), files_after={"abs.sec": D0.sector(0)}),
    S("drive-zz-keeps-80", ["1", "zz"], err=no_number("zz", "drive 80") + drive_line("80") + sector_line(1) + SAVED,
      out=saved(1, "80", "abs.sec"), files_after={"abs.sec": D0.sector(1)}),
    S("drive-0x-prefix", ["2", "0x81"], err=drive_line("81") + sector_line(2) + SAVED_CUT,
      out=saved(2, "81", "abs.sec"), files_after={"abs.sec": D1.sector(2)}),
    S("drive-ffffffff-is-ff-missing", ["0", "FFFFFFFF"],
      err=drive_line("FFFFFFFF") + sector_line(0) + no_disk("FFFFFFFF") + "Cannot read sector!\n", status=2),
    S("drive-above-32-bits-refused", ["0", "100000000"],
      **usage(before="Number out of range: 100000000\n")),
    # past the end, however large: no seek is tried
    S("sector-offset-beyond-64-bits-past-the-end", ["18014398509481984", "80", "o.sec"],
      err=file_line("o.sec") + drive_line("80") + sector_line(18014398509481984)
      + "Drive 80: sector 18014398509481984 is past its end (200 sectors)\nCannot read sector!\n", status=2),
    S("sector-beyond-long-refused", ["99999999999999999999"],
      **usage(before="Number out of range: 99999999999999999999\n")),
    S("sector-negative-beyond-64-bits-seek-error", ["-18014398509481985"],
      err=sector_line(-18014398509481985) + "Seek error!\n\rCannot read sector!\n", status=2),
    S("sector-most-negative-in-range-seek-error", ["-18014398509481984"],
      err=sector_line(-18014398509481984) + "Seek error!\n\rCannot read sector!\n", status=2),

    # --- failed reads
    S("negative-sector-seek-error", ["-1"],
      err=sector_line(-1) + "Seek error!\n\rCannot read sector!\n", status=2),
    S("sector-past-end", ["200"], err=sector_line(200) + past_end("80", 200, 200) + "Cannot read sector!\n",
      status=2),
    S("sector-far-past-end", ["4294967296", "81"], err=drive_line("81") + sector_line(4294967296)
      + past_end("81", 4294967296, 16) + "Cannot read sector!\n", status=2),
    S("missing-drive", ["0", "82"], err=drive_line("82") + sector_line(0) + no_disk("82") + "Cannot read sector!\n",
      status=2, native=True),
    S("short-image", ["0"], disks=[SHORT], err=sector_line(0) + past_end("80", 0, 0) + "Cannot read sector!\n",
      status=2),
    S("failed-read-keeps-existing-file", ["200", "80", "keep.sec"], files={"keep.sec": OLD},
      err=file_line("keep.sec") + drive_line("80") + sector_line(200) + past_end("80", 200, 200)
      + "Cannot read sector!\n",
      status=2),
    S("success-replaces-longer-file", ["1", "80", "keep.sec"], files={"keep.sec": OLD},
      err=file_line("keep.sec") + drive_line("80") + sector_line(1) + SAVED,
      out=saved(1, "80", "keep.sec"), files_after={"keep.sec": D0.sector(1)}),

    # --- output files
    S("file-in-missing-dir-before-disk", ["0", "82", "nodir/x.sec"],
      err=file_line("nodir/x.sec") + drive_line("82") + sector_line(0)
      + "nodir/x.sec: No such file or directory\n", status=1),
    S("file-name-200-chars", ["1", "80", LONG],
      err=file_line(LONG) + drive_line("80") + sector_line(1) + SAVED,
      out=saved(1, "80", LONG), files_after={LONG: D0.sector(1)}),
    S("output-is-directory", ["0", "80", "adir"], files={"adir": DIR},
      err=file_line("adir") + drive_line("80") + sector_line(0) + "adir: Is a directory\n",
      status=1),
    S("file-name-too-long", ["0", "80", "n" * 300],
      err=file_line("n" * 300) + drive_line("80") + sector_line(0) + "n" * 300
      + ": File name too long\n", status=1),
    # a sector on standard output stays a sector: the result line goes to standard error
    S("output-dev-stdout", ["1", "80", "/dev/stdout"],
      err=file_line("/dev/stdout") + drive_line("80") + sector_line(1)
      + saved(1, "80", "/dev/stdout") + SAVED, out=D0.sector(1), targets=("linux",)),
    S("output-write-fails-dev-full", ["1", "80", "/dev/full"],
      err=file_line("/dev/full") + drive_line("80") + sector_line(1)
      + "/dev/full: No space left on device\n", status=1, targets=("linux",)),

    # --- other drives
    S("floppy-drive-0", ["5", "0", "fl.sec"], floppies={0: F0},
      err=file_line("fl.sec") + drive_line("00") + sector_line(5) + SAVED_CUT,
      out=saved(5, "00", "fl.sec"), files_after={"fl.sec": F0.sector(5)}),
    S("floppy-drive-1", ["0", "1"], floppies={0: F0, 1: F1},
      err=drive_line("01") + sector_line(0) + SAVED_MBR,
      out=saved(0, "01", "abs.sec"), files_after={"abs.sec": F1.sector(0)}, native=True),
    S("missing-floppy", ["0", "1"], floppies={0: F0},
      err=drive_line("01") + sector_line(0) + no_disk("01") + "Cannot read sector!\n", status=2, native=True),
    # the native names of a second disk and of the first floppy (kelmo's
    # writes to them run through a map)
    S("native-drive-81-second-disk", ["2", "81"], native=True, err=drive_line("81") + sector_line(2) + SAVED_CUT,
      out=saved(2, "81", "abs.sec"), files_after={"abs.sec": D1.sector(2)}),
    S("native-drive-0-first-floppy", ["5", "0"], floppies={0: F0}, native=True,
      err=drive_line("00") + sector_line(5) + SAVED_CUT, out=saved(5, "00", "abs.sec"),
      files_after={"abs.sec": F0.sector(5)}),
    S("floppy-drive-0a-is-fd10", ["0", "0a"], disks=[], floppies={10: F1},
      err=drive_line("0A") + sector_line(0) + SAVED_MBR,
      out=saved(0, "0A", "abs.sec"), files_after={"abs.sec": F1.sector(0)}, targets=("linux",), native=True),

    # --- beyond 32 bits on a sparse disk of more than 1 TiB
    S("sector-2^23-offset-2^32", ["8388608"], disks=[BIG], err=sector_line(8388608) + SAVED,
      out=saved(8388608, "80", "abs.sec"), files_after={"abs.sec": BIG.sector(2**23)}),
    S("sector-beyond-2^31", [str(FAR), "80", "far.sec"], disks=[BIG],
      err=file_line("far.sec") + drive_line("80") + sector_line(FAR) + SAVED_CUT,
      out=saved(FAR, "80", "far.sec"), files_after={"far.sec": BIG.sector(FAR)}),

    # --- the program name as typed
    S("syntax-shows-program-name-as-typed", ["1", "2", "3", "4"], argv0="./tools/secpull",
      err=syntax("secpull", "./tools/secpull"), status=255, targets=("linux",)),
]


# --- help is never a save: the syntax text after the lines of the later
# arguments, nothing read or written
for _label, _word in (("h", "-h"), ("question-mark", "-?"), ("slash-question-mark", "/?")):
    CASES.append(S(f"help-{_label}", [_word], **usage()))
    CASES.append(S(f"help-{_label}-after-file-and-drive-lines", [_word, "81", "x.sec"],
                   **usage(before=file_line("x.sec") + drive_line("81"))))

# --- a sector word that is no number is sector 0, also one that only
# begins like a request for help, with a warning; one that looks like a
# file is refused
for _word in ("-H", "-help", "-hx", "abc", "x1", ""):
    CASES.append(S(f"sector-word-{_word or 'empty'}-is-sector0", [_word],
                   err=no_number(_word, "sector 0") + sector_line(0) + SAVED_MBR,
                   out=saved(0, "80", "abs.sec"), files_after={"abs.sec": D0.sector(0)}))
CASES.append(S("sector-word-/?x-refused", ["/?x"], **usage(before=not_a_number("secpull", "/?x", "sector"))))


# --- Linux device naming: ./sys/block entries with a device entry, fd*/sr*
# left out, natural order (its rules: the unit rows of DiskNames); a missing
# image is a missing drive.
def _img(tag):
    return Image.sectors(1, {0: sector(tag)})


def _layout(*names, without_device=()):
    return [(n, True, _img(n)) for n in names] + [(n, False, _img(n)) for n in without_device]


_SD = _layout("sdaa", "sdb", "sda", "sdz", "fd0", "sr0", without_device=("loop0", "vdb"))
_NVME = _layout("nvme10n1", "nvme1n1", "nvme0n1", "nvme2n1")
_MISSING = [("sda", True, _img("sda")), ("sdb", True, None)]
# (what, layout, drive, name of the disk it reaches or why there is none)
_NAMING = [
    ("sd-natural-order", _SD, "83", "sdaa"),
    ("no-device-entry-fd-sr-left-out", _SD, "84", no_disk("84")),
    ("nvme-natural-order", _NVME, "83", "nvme10n1"),
    ("device-entry-without-image-is-missing", _MISSING, "81",
     "Cannot open ./dev/sdb: No such file or directory\n"),
]
for _what, _layout_, _drive, _found in _NAMING:
    _head = drive_line(_drive) + sector_line(0)
    if isinstance(_found, str) and not _found.endswith("\n"):
        CASES.append(S(f"linux-{_what}-drive-{_drive}-is-{_found}", ["0", _drive], sysblock=_layout_,
                       err=_head + SAVED_MBR, out=saved(0, _drive, "abs.sec"),
                       files_after={"abs.sec": _img(_found).sector(0)}, targets=("linux",)))
    else:
        CASES.append(S(f"linux-{_what}-drive-{_drive}", ["0", _drive], sysblock=_layout_,
                       err=_head + _found + "Cannot read sector!\n", status=2, targets=("linux",)))

# Windows has drive letters up to Z: only (0x19); 1A..7F name no drive, where
# 0x20 once became "a:" and reached drive A:.
CASES.append(S("drive-20-past-z", ["0", "20"], floppies={0: F0}, native=True,
               err=drive_line("20") + sector_line(0) + no_disk("20") + "Cannot read sector!\n", status=2))
