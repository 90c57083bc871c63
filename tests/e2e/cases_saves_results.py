"""Saves that never replace what they must not (a file larger than 1 MiB, a
name the tool picked that held other bytes, a Windows device name with an
extension, a kelmo.os name that is not UTF-8) and runs that never say they
did what they did not (an empty file installed, an empty entry in every -p N
form, the JSON document of -b, -w and -i, a full standard output)."""

import real_formats as rf
from e2elib import Case, golden, pattern
from disks import (D0, D0_MBR, backed, disk_sig, drive_line, file_line, identity, part_line, pulled, reading,
                   saved, saved_note, NO_NAMES, SAVED)
from faults import Fault
from cases_faults import secpull_lines
from cases_kelmo import B100, NEW, asks, short
from cases_records import FAT_CODE, GRUB, IMG, PART1, R_DISK, grub_over, holds_file

LINUX = ("linux",)
WINE = ("wine",)
MIB = 1 << 20
LARGE = pattern("a file larger than a saved sector", MIB + 1)
AT_LIMIT = pattern("a file of 1 MiB", MIB)
OLD = pattern("the user's own older file", 512)
BOOT = D0.sector(63)
S1 = D0.sector(1)
NO_SPACE = "standard output: No space left on device\n"


def K(name, args, **kw):
    kw.setdefault("disks", [D0])
    return Case("saves/kelmo/" + name, "kelmo", args, **kw)


def B(name, args, **kw):
    kw.setdefault("disks", [D0])
    return Case("saves/bootpull/" + name, "bootpull", args, **kw)


def S(name, args, **kw):
    kw.setdefault("disks", [D0])
    return Case("saves/secpull/" + name, "secpull", args, **kw)


def kept(name):
    return f"{name}: holds {MIB + 1} bytes, more than a saved sector; it is not replaced (remove it or name another file)\n"


def replaced(name):
    return f"*Warning: {name} already held other bytes; they are replaced (name a file to keep both).\n"


def device_name(name):
    return f"{name}: is a Windows device name, not a file\n"


def found(name):
    return f"* Found system id: '{name}', use as filename: '{name}.sec'.\n"


# --- a file larger than 1 MiB is refused when the output is opened, by every
# save and through a link too; one of exactly 1 MiB is a sector file still
CASES = [
    K("backup-over-large-file-refused", ["-b", "big.sec"], files={"big.sec": LARGE}, err=kept("big.sec"),
      status=1),
    K("partition-backup-over-large-file-refused", ["-p", "1", "-b", "big.sec"], files={"big.sec": LARGE},
      err=kept("big.sec"), status=1),
    B("over-large-file-refused", ["1", "80", "big.sec"], files={"big.sec": LARGE},
      err=file_line("big.sec") + drive_line("80") + pulled(1) + kept("big.sec"), status=1),
    B("over-large-default-name-refused", ["1"], files={"abs.sec": LARGE},
      err=pulled(1) + kept("abs.sec"), status=1),
    S("over-large-file-refused-before-the-read", ["200", "80", "big.sec"], files={"big.sec": LARGE},
      err=secpull_lines(200, "big.sec") + kept("big.sec"), status=1),
    S("over-large-file-through-a-link-refused", ["1", "80", "link.sec"], files={"big.sec": LARGE},
      fault=Fault(links={"link.sec": "big.sec"}), err=secpull_lines(1, "link.sec") + kept("link.sec"), status=1),
    K("backup-over-file-of-1-mib-replaces-it", ["-b", "mib.sec"], files={"mib.sec": AT_LIMIT},
      err=saved_note("the MBR"), out=backed("80", "mib.sec"), files_after={"mib.sec": D0_MBR}),
]

# --- a name the tool picked: other bytes there are said as they go, the same
# sector is not; a name the user gave is the user's choice
NAMES = "06 FAT16 DOS 3.31+ 16-bit FAT\n"
CASES += [
    B("type-name-held-other-bytes-warned", ["1"], files={"kelmo.os": NAMES, "FAT16.sec": OLD},
      err=part_line(1) + found("FAT16") + reading(63) + replaced("FAT16.sec") + saved_note(),
      out=saved(63, "80", "FAT16.sec"), files_after={"FAT16.sec": BOOT}),
    B("type-name-held-the-same-sector-no-warning", ["1"], files={"kelmo.os": NAMES, "FAT16.sec": BOOT},
      err=part_line(1) + found("FAT16") + reading(63) + saved_note(), out=saved(63, "80", "FAT16.sec")),
    B("abs.sec-held-other-bytes-warned", ["1"], files={"abs.sec": OLD},
      err=pulled(1) + reading(63) + replaced("abs.sec") + saved_note(), out=saved(63, "80", "abs.sec"),
      files_after={"abs.sec": BOOT}),
    B("named-file-replaced-without-warning", ["1", "80", "abs.sec"], files={"abs.sec": OLD},
      err=file_line("abs.sec") + drive_line("80") + pulled(1) + reading(63) + saved_note(),
      out=saved(63, "80", "abs.sec"), files_after={"abs.sec": BOOT}),
    S("abs.sec-held-a-longer-file-warned", ["1"], files={"abs.sec": S1 + b"\n"},
      err="* Using sector d#1.\n" + replaced("abs.sec") + SAVED, out=saved(1, "80", "abs.sec"),
      files_after={"abs.sec": S1}),
    S("named-abs.sec-replaced-without-warning", ["1", "80", "abs.sec"], files={"abs.sec": OLD},
      err=secpull_lines(1, "abs.sec") + SAVED, out=saved(1, "80", "abs.sec"), files_after={"abs.sec": S1}),
]

# --- Windows: a device name before an extension would take the sector; it
# is refused before the disk is read (sector 200 lies past the end), and
# nothing says saved. On Linux such a name is a file like any other.
for _name in ("NUL.sec", "nul.tar.gz", "COM1.sec", "con .txt", "LPT\u00b9.x", "sub/Aux.sec"):
    CASES.append(S(f"device-name-{_name}-refused-first", ["200", "80", _name], targets=WINE, status=1,
                   err=secpull_lines(200, _name) + device_name(_name)))
CASES += [
    K("backup-to-nul-with-extension-refused", ["-b", "nul.sec"], targets=WINE, status=1,
      err=device_name("nul.sec")),
    B("device-name-with-extension-refused", ["1", "80", "COM1.sec"], targets=WINE, status=1,
      err=file_line("COM1.sec") + drive_line("80") + pulled(1) + device_name("COM1.sec")),
    K("backup-to-NUL.sec-is-a-file-on-linux", ["-b", "NUL.sec"], targets=LINUX,
      err=saved_note("the MBR"), out=backed("80", "NUL.sec"), files_after={"NUL.sec": D0_MBR}),
]

# --- a kelmo.os name that is no UTF-8 is no plain file name, on both builds:
# Windows would make U+FFFD of it, so two such names would share one file
CASES.append(B("type-name-not-utf-8-goes-to-abs.sec", ["1"], files={"kelmo.os": b"06 Linux\x9b x\n"},
               err=part_line(1) + "* Found system id: 'Linux\\x9B'\n"
               "*Warning: Type name 'Linux\\x9B' is not a plain file name; using 'abs.sec'.\n"
               + reading(63) + saved_note(), out=saved(63, "80", "abs.sec"), files_after={"abs.sec": BOOT}))


# --- an empty file installs nothing and says so before the seed's line
EMPTY_FILE = "*Warning: empty.bin holds 0 bytes; nothing is installed.\n"
CASES += [
    K("dry-run-install-of-empty-file", ["-n", "-i", "empty.bin"], files={"empty.bin": b""},
      err=EMPTY_FILE + "* Nothing was written (dry run).\n", out="Bootcode not installed\n"),
]

# --- an empty entry in every -p N form: its line, status 255, no syntax text,
# no document, nothing saved or written (bootpull keeps saving sector 0)
EMPTY_ENTRY = dict(err="Partition 3 of drive 80 is empty.\n", status=255)
for _label, _action in [("view", []), ("backup", ["-b", "p3.sec"]), ("write", ["-w", "f.sec", "--yes"]),
                        ("install", ["-i", "f.sec"])]:
    for _json in ([], ["--json"]):
        # the view's document names the type, so it reads kelmo.os first
        _err = NO_NAMES if _json and not _action else ""
        CASES.append(K(f"empty-entry-{_label}{'-json' if _json else ''}-refused", ["-p", "3"] + _action + _json,
                       files={"f.sec": BOOT}, **dict(EMPTY_ENTRY, err=_err + EMPTY_ENTRY["err"])))


# --- the document of -b, -w and -i in place of the result line: the drive,
# the sector, what the file and the drive's sector hold before and after, and
# the run's warnings (expected/kelmo-json-*.json)
ASKS_NEW = asks("80", D0, True, new=NEW)
WRITTEN_NEW = D0.with_bytes(0, NEW)
YES = "* Answered yes (--yes).\n"
CASES += [
    K("json-backup", ["-b", "bk.sec", "--json"], err=saved_note("the MBR"), out=golden("kelmo-json-backup.json"),
      files_after={"bk.sec": D0_MBR}),
    K("json-partition-backup", ["--json", "-p", "1", "-b", "bk.sec"], err=saved_note(),
      out=golden("kelmo-json-p1-backup.json"), files_after={"bk.sec": BOOT}),
    K("json-write-yes", ["-w", "new.mbr", "--json"], files={"new.mbr": NEW}, stdin="y\n", err=ASKS_NEW,
      out=golden("kelmo-json-write-yes.json"), disks_after={0: WRITTEN_NEW}),
    K("json-write-no", ["-w", "new.mbr", "--json"], files={"new.mbr": NEW}, stdin="n\n", err=ASKS_NEW,
      out=golden("kelmo-json-write-no.json")),
    K("json-write-dry-run-with-yes", ["-w", "new.mbr", "--json", "--dry-run", "--yes"], files={"new.mbr": NEW},
      err=asks("80", D0, True, new=NEW, question="* Nothing was written (dry run).\n"),
      out=golden("kelmo-json-write-dry-run.json")),
    # the run's warnings in the document, as on standard error
    K("json-write-short-file-with-yes", ["--yes", "--json", "-w", "b100.bin"], files={"b100.bin": B100},
      err=asks("80", D0, False, warnings=short("b100.bin", 100), question=YES),
      out=golden("kelmo-json-write-short-file.json"), disks_after={0: D0.with_bytes(0, B100)}),
    K("json-partition-write-yes", ["-p", "1", "-w", "p1.sec", "--json", "-y"], files={"p1.sec": OLD},
      err="Writing a boot sector can make partition 1 unreadable.\n" + identity("80", D0)
      + "* Partition 1 of drive 80: first sector 63, 945 sectors (472.5 KiB, 483840 bytes).\n"
      "* The file holds unknown contents, boot code unknown boot code; partition 1 holds unknown contents, "
      "boot code unknown boot code.\n" + YES + "* Partition 1 now holds unknown contents, boot code unknown "
      "boot code.\n",
      out=golden("kelmo-json-p1-write.json"), disks_after={0: D0.with_bytes(63 * 512, OLD)}),
    K("json-install", ["-i", "boot.bin", "--json"], files={"boot.bin": NEW},
      err=identity("80", D0) + "* The file holds unknown boot code; drive 80 holds unknown boot code.\n"
      f"* Drive 80 keeps its disk signature {disk_sig(D0_MBR)}.\n",
      out=golden("kelmo-json-install.json"), disks_after={0: D0.with_bytes(0, NEW[:440])}),
    K("json-install-empty-file", ["-i", "empty.bin", "--json"], files={"empty.bin": b""}, err=EMPTY_FILE,
      out=golden("kelmo-json-install-empty-file.json")),
    # a failure prints what the text form prints, and no document
    K("json-write-missing-file-no-document", ["-w", "missing.bin", "--json"],
      err="missing.bin: No such file or directory\n", status=1),
]

# -p N -i of GRUB's code into a FAT32 boot sector made by mkfs.fat
_FAT_WITH_GRUB = grub_over(IMG.sector(rf.FAT_AT), 3, 89)
CASES.append(Case("saves/kelmo/json-partition-install", "kelmo", ["-p", "1", "-i", "boot.img", "--json"],
                  disks=[IMG], files={"boot.img": R_DISK.grub}, needs=rf.NEEDS,
                  err=identity("80", IMG) + PART1
                  + holds_file(f"unknown contents, boot code {GRUB}", "FAT32, boot code " + FAT_CODE, 1)
                  + f"* Partition 1 now holds FAT32, boot code {GRUB}.\n",
                  out=golden("kelmo-json-p1-install-fat32.json"),
                  disks_after={0: IMG.with_bytes(rf.FAT_AT * 512, _FAT_WITH_GRUB)
                               .with_bytes((rf.FAT_AT + 6) * 512, _FAT_WITH_GRUB)}))

# --- a full standard output: the reason of its first failed write, also
# after a flush in the middle of the run; what was done stays done
CASES += [
    K("write-result-to-dev-full", ["-w", "new.mbr", "--yes"], files={"new.mbr": NEW},
      fault=Fault(stdout_to="/dev/full"), err=asks("80", D0, True, new=NEW, question=YES) + NO_SPACE, status=1,
      disks_after={0: WRITTEN_NEW}),
    K("json-backup-to-dev-full", ["-b", "bk.sec", "--json"], fault=Fault(stdout_to="/dev/full"),
      err=saved_note("the MBR") + NO_SPACE, status=1, files_after={"bk.sec": D0_MBR}),
    B("result-to-dev-full", ["1"], fault=Fault(stdout_to="/dev/full"),
      err=pulled(1) + reading(63) + saved_note() + NO_SPACE, status=1, files_after={"abs.sec": BOOT}),
]
