"""What every tool shares around its action: --help and --version as the
only argument, and where the type-name file is found when the current
directory has none."""

from e2elib import Case, Image, entry, golden, mbr, syntax, version
from disks import D0, D1, drive_line, saved
from disks import ends_past, mbr_note, saved_note, SAVED_MBR

FAT16_LINE = "* Using partition #1.\n* Found system id: 'FAT16', use as filename: 'FAT16.sec'.\n"
INSTALLED = "usr/share/kelmo/kelmo.os"  # under the test-device build's device root


def F(name, tool, args, **kw):
    kw.setdefault("disks", [D0, D1])
    return Case("frame/" + name, tool, args, **kw)


CASES = []
for _tool in ("secpull", "bootpull", "kelmo"):
    CASES += [
        # The runner evens out the program name only on standard error (Wine
        # passes the .exe's Windows path): the syntax text on standard output
        # is compared where the name as typed reaches the tool.
        # --help: the syntax text, then a line for each later option and the page to see
        F(_tool + "-help", _tool, ["--help"], argv0=_tool, out=syntax(_tool) + golden(_tool + ".help"),
          banner=False, targets=("linux",)),
        F(_tool + "-help-argv0-as-typed", _tool, ["--help"], argv0="./tools/" + _tool,
          out=syntax(_tool, "./tools/" + _tool) + golden(_tool + ".help"), banner=False, targets=("linux",)),
        F(_tool + "-version", _tool, ["--version"], out=version(_tool), banner=False),
    ]

# Only the exact words as the only argument: anything else goes the way it
# always went.
CASES += [
    F("kelmo-help-with-drive-refused", "kelmo", ["--help", "80"],
      err="kelmo: unknown option '--help'\n" + syntax("kelmo"), status=255),
    F("kelmo-version-with-drive-refused", "kelmo", ["--version", "80"],
      err="kelmo: unknown option '--version'\n" + syntax("kelmo"), status=255),
    F("kelmo-help-upper-case-refused", "kelmo", ["--HELP"],
      err="kelmo: unknown option '--HELP'\n" + syntax("kelmo"), status=255),
    F("bootpull-help-with-drive-refused", "bootpull", ["--help", "80"],
      err="bootpull: unknown option '--help'\n" + syntax("bootpull"), status=255),
    F("secpull-version-with-drive-refused", "secpull", ["--version", "81"],
      err="secpull: unknown option '--version'\n" + syntax("secpull"), status=255),
    F("secpull-help-prefix-refused", "secpull", ["--helpx"],
      err="secpull: unknown option '--helpx'\n" + syntax("secpull"), status=255),
]

LINUX_MBR = mbr([entry(0x80, (1, 1, 0), 0x83, (2, 2, 2), 63, 100)])
_EMPTY = ("Partition {}: Active=00, System=0(00)\n"
          "\tStartSide=0(00), StartTrack=0(00), StartSector=0(00)\n"
          "\tEndSide=0, EndTrack=0, EndSector=0\n"
          "\tFirst/Total Sector: 0/0\n")
LINUX_LISTING = ("\n\n"
                 "Partition 0: Active=80, System=131(83)\n"
                 "[Linux       ] | Linux native\n"
                 "\tStartSide=1(01), StartTrack=1(01), StartSector=0(00)\n"
                 "\tEndSide=2, EndTrack=2, EndSector=2\n"
                 "\tFirst/Total Sector: 63/100\n"
                 + "".join(" [*EMPTY] " + _EMPTY.format(n) for n in (1, 2, 3)))

# Names outside any 8-bit code page: the manifest's UTF-8 code page carries
# them from the command line to the file and the messages on Windows.
WIDE_NAME = "сектор-Δ-ł.sec"
CASES += [
    F("secpull-non-ascii-file-name", "secpull", ["0", "80", WIDE_NAME],
      err=f"* Using filename '{WIDE_NAME}'.\n" + drive_line("80") + "* Using sector d#0.\n" + SAVED_MBR,
      out=saved(0, "80", WIDE_NAME), files_after={WIDE_NAME: D0.sector(0)}),
]

# The installed type-name file stands in only when the current directory has
# none; the test-device build keeps it under its device root.
_FALLBACK = dict(targets=("linux",), native=True)
CASES += [
    F("bootpull-installed-kelmo.os-names-file", "bootpull", ["1"],
      files={INSTALLED: "06 FAT16 DOS 3.31+\n"},
      err=FAT16_LINE + "Reading: sector d#63\n" + saved_note(), out=saved(63, "80", "FAT16.sec"),
      files_after={"FAT16.sec": D0.sector(63)}, **_FALLBACK),
    F("bootpull-current-kelmo.os-wins", "bootpull", ["1"],
      files={INSTALLED: "06 Installed x\n", "kelmo.os": "06 FAT16 DOS 3.31+\n"},
      err=FAT16_LINE + "Reading: sector d#63\n" + saved_note(), out=saved(63, "80", "FAT16.sec"),
      files_after={"FAT16.sec": D0.sector(63)}, **_FALLBACK),
    F("bootpull-empty-current-kelmo.os-wins", "bootpull", ["1"],
      files={INSTALLED: "06 Installed x\n", "kelmo.os": ""},
      err="* Using partition #1.\nReading: sector d#63\n" + saved_note(), out=saved(63, "80", "abs.sec"),
      files_after={"abs.sec": D0.sector(63)}, **_FALLBACK),
    F("kelmo-list-installed-kelmo.os", "kelmo", [], err=mbr_note("80", "none (zeros)", names=True) + ends_past(1, 1), disks=[Image.sectors(1, {0: LINUX_MBR})],
      files={INSTALLED: "83 Linux Linux native\n"}, out=LINUX_LISTING, **_FALLBACK),
]
