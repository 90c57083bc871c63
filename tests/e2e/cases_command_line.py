"""Slips of the command line that must cost nothing: options after the
numbers, empty values, bundled and junk short options, files and devices
in a number's place, numbers read leniently, views and actions given
together, a partition number the drive does not have, no kelmo.os, a
backslash in a GPT name, and a standard stream on the disk.  Each case
lists the files and the image that must stay byte for byte: the image
mine.img in the working directory (where a slip once wrote over it), and a
device map that cannot be taken, which --disk leaves unread."""

from e2elib import Case, golden, syntax
from disks import (D0, D0_PAST, NO_NAMES, backed, drive_line, file_line, mbr_note, new_mbr, no_number, not_a_number,
                   part_line, pulled, read_as, reading, saved, saved_note, CUT_SHORT, SAVED, SAVED_MBR,
                   SAVED_ZEROS)
from faults import Fault
from cases_parts import LINUX_FS, LOGICAL, gpt_disk, gpt_entry

IMG = "mine.img"
NEW = new_mbr("command line new mbr")
OLD = b"an earlier file\n"
LIST = golden("kelmo-list-d0.out")
SIGNATURE = "7185E8D6"
# a GPT name holding the four characters \x1B and an ESC
SLASHED = gpt_disk(128, [gpt_entry(LINUX_FS, 34, 60, "a\\x1B\x1bz")])


def C(name, tool, args, image=D0, **kw):
    kw.setdefault("map_images", {"w/" + IMG: image})
    kw.setdefault("device_map", "zz not a map line\n")
    return Case("command-line/" + name, tool, args, **kw)


def refused(tool, line, before=""):
    return dict(err=before + line + syntax(tool), status=255)


def option(tool, what, before=""):
    return refused(tool, f"{tool}: {what}\n", before)


def combined(first, second):
    return option("kelmo", f"options '{first}' and '{second}' cannot be combined")


def pull(n, sector, name="abs.sec", before="", holds="unknown"):
    """bootpull N of mine.img saved to name."""
    return dict(err=before + pulled(n) + reading(sector) + saved_note(holds), out=saved(sector, "80", name),
                files_after={name: D0.sector(sector)})


def sector_pull(n, name="abs.sec", before="", note=None):
    note = note or (SAVED_MBR if n == 0 else SAVED)
    return dict(err=before + f"* Using sector d#{n}.\n" + note, out=saved(n, "80", name),
                files_after={name: D0.sector(n)})


def p_number(word):
    return option("kelmo", f"option '-p' needs a partition number, not '{word}'")


LISTED = dict(err=mbr_note("80", "unknown boot code", SIGNATURE) + D0_PAST, out=LIST)
ON_DISK = "{}: standard {} is drive 80's disk; nothing was done\n"

CASES = [
    # --- options after the numbers: never a word of the numbers, the image never an output
    C("bootpull-disk-after-number", "bootpull", ["1", "--disk", IMG], **pull(1, 63)),
    C("secpull-disk-after-number", "secpull", ["0", "--disk", IMG], **sector_pull(0)),
    C("secpull-options-after-every-word", "secpull", ["1", "80", "s.sec", "--sector-size", "512", "-d", IMG],
      **sector_pull(1, "s.sec", file_line("s.sec") + drive_line("80"))),
    C("bootpull-disk-equals-between-numbers", "bootpull", ["1", f"--disk={IMG}", "80"],
      **pull(1, 63, before=drive_line("80"))),
    # after "--" a word that begins with "--" is a file name
    C("bootpull-double-dash-then-file", "bootpull", ["-d", IMG, "1", "80", "--", "--x.sec"],
      **pull(1, 63, "--x.sec", file_line("--x.sec") + drive_line("80"))),
    C("bootpull-unknown-long-option", "bootpull", ["1", "--disks", IMG],
      **option("bootpull", "unknown option '--disks'")),
    C("secpull-unknown-long-option", "secpull", ["0", "--sector", "512"],
      **option("secpull", "unknown option '--sector'")),
    # a single dash keeps the first release's meaning: a number, or help
    C("bootpull-minus-5-after-disk", "bootpull", ["-5", "-d", IMG],
      **refused("bootpull", "Invalid partition number(1..4): -5\n", part_line(-5))),
    C("secpull-h-after-disk", "secpull", ["--disk", IMG, "-h"], **refused("secpull", "")),

    # --- an empty value is no value
    C("kelmo-disk-empty-write", "kelmo", ["--disk", "", "-w", "new.mbr", "--yes"], files={"new.mbr": NEW},
      **option("kelmo", "option '--disk' needs a value")),
    C("kelmo-disk-equals-empty-drops-nothing", "kelmo", ["--disk", IMG, "--disk="],
      **option("kelmo", "option '--disk=' needs a value")),
    C("bootpull-d-empty", "bootpull", ["-d", "", "1"], **option("bootpull", "option '-d' needs a value")),
    C("secpull-sector-size-equals-empty", "secpull", ["--sector-size=", "-d", IMG, "0"],
      **option("secpull", "option '--sector-size=' needs a value")),
    C("kelmo-p-empty", "kelmo", ["-d", IMG, "-p", "", "-b", "b.sec"], **option("kelmo", "option '-p' needs a value")),

    # --- later short options are exactly two characters; -p takes decimal digits
    C("kelmo-yn-is-no-dry-run", "kelmo", ["-d", IMG, "-yn", "-w", "new.mbr"], files={"new.mbr": NEW},
      **option("kelmo", "unknown option '-yn'")),
    C("kelmo-yes-please", "kelmo", ["-d", IMG, "-yes-please", "-w", "new.mbr"], files={"new.mbr": NEW},
      **option("kelmo", "unknown option '-yes-please'")),
    C("kelmo-d-attached", "kelmo", ["-d" + IMG], **option("kelmo", f"unknown option '-d{IMG}'")),
    C("kelmo-p-1x", "kelmo", ["-d", IMG, "-p", "1x"], **p_number("1x")),
    C("kelmo-p-1-comma-2", "kelmo", ["-d", IMG, "-p", "1,2", "-b", "b.sec"], **p_number("1,2")),
    C("kelmo-p-plus-1", "kelmo", ["-d", IMG, "-p", "+1"], **p_number("+1")),
    C("kelmo-p-blank-1", "kelmo", ["-d", IMG, "--partition", " 1"], **p_number(" 1")),
    C("kelmo-p-leading-zeros", "kelmo", ["-d", IMG, "-p", "001", "-b", "b.sec"],
      err="* Saved: unknown; boot code: unknown boot code.\n",
      out="Boot sector of partition 1 on drive 80 saved to b.sec successfully (512 bytes).\n",
      files_after={"b.sec": D0.sector(63)}),

    # --- a file or a device in a number's place is refused before anything is opened
    C("bootpull-output-name-as-drive", "bootpull", ["-d", IMG, "1", "out.sec"],
      **refused("bootpull", not_a_number("bootpull", "out.sec"))),
    C("bootpull-device-as-drive", "bootpull", ["-d", IMG, "1", "/dev/sdb"],
      **refused("bootpull", not_a_number("bootpull", "/dev/sdb"))),
    C("bootpull-image-as-partition", "bootpull", [IMG], **refused("bootpull", not_a_number("bootpull", IMG, "partition"))),
    C("secpull-image-as-sector", "secpull", [IMG, "80", "x.sec"],
      **refused("secpull", not_a_number("secpull", IMG, "sector"), file_line("x.sec") + drive_line("80"))),
    C("secpull-existing-file-as-drive", "secpull", ["-d", IMG, "0", "old"], files={"old": OLD},
      **refused("secpull", not_a_number("secpull", "old"))),
    C("secpull-drive-letter-as-drive", "secpull", ["-d", IMG, "0", "C:"],
      **refused("secpull", not_a_number("secpull", "C:"))),
    C("kelmo-name-with-digit-as-drive", "kelmo", ["-d", IMG, "1.img"],
      **refused("kelmo", not_a_number("kelmo", "1.img"))),
    C("kelmo-device-name-as-drive", "kelmo", ["sdb"], **refused("kelmo", not_a_number("kelmo", "sdb"))),
    C("kelmo-empty-drive-word", "kelmo", ["-d", IMG, ""], **refused("kelmo", not_a_number("kelmo", ""))),
    # a whole number stays a number, also where a file has its name
    C("secpull-whole-numbers-beside-files-of-their-names", "secpull", ["-d", IMG, "1", "80", "s.sec"],
      files={"1": OLD, "80": OLD}, **sector_pull(1, "s.sec", file_line("s.sec") + drive_line("80"))),
    C("bootpull-drive-with-h", "bootpull", ["-d", IMG, "1", "0x80h"], **pull(1, 63, before=drive_line("80"))),
    C("kelmo-drive-with-h", "kelmo", ["-d", IMG, "80h"], err=drive_line("80") + LISTED["err"], out=LIST),

    # --- lenient numbers: the first release's value, and how the word was read
    C("bootpull-device-word-as-drive", "bootpull", ["-d", IMG, "1", "sdb"],
      **pull(1, 63, before=no_number("sdb", "drive 80") + drive_line("80"))),
    C("secpull-hex-as-sector", "secpull", ["-d", IMG, "0x10", "80", "x.sec"],
      **sector_pull(0, "x.sec", file_line("x.sec") + drive_line("80") + read_as("0x10", "sector 0"))),
    C("secpull-drive-with-rest", "secpull", ["-d", IMG, "2", "80zz"],
      **sector_pull(2, before=read_as("80zz", "drive 80") + drive_line("80"), note=SAVED_ZEROS)),
    C("bootpull-partition-with-rest", "bootpull", ["-d", IMG, "2x"],
      **pull(2, 100, before=read_as("2x", "partition 2"), holds=CUT_SHORT)),
    C("secpull-no-number", "secpull", ["-d", IMG, "zz"], **sector_pull(0, before=no_number("zz", "sector 0"))),
    # kelmo reads a drive that begins with a digit as it always did
    C("kelmo-drive-with-rest", "kelmo", ["-d", IMG, "80zz"], err=drive_line("80") + LISTED["err"], out=LIST),

    # --- views and actions: --json with an action is the one mix that works
    C("kelmo-backup-with-json", "kelmo", ["--disk", IMG, "-b", "f.sec", "--json"],
      err=saved_note("the MBR"), out=golden("kelmo-json-after-backup.json"), files_after={"f.sec": D0.sector(0)}),
    C("kelmo-json-partition-dry-run-write", "kelmo", ["--json", "-d", IMG, "-p", "1", "-n", "-w", "boot.sec"],
      files={"boot.sec": D0.sector(63)},
      err="Writing a boot sector can make partition 1 unreadable.\n"
      "* Drive 80 is mine.img (disk image, 100.0 KiB, 102400 bytes).\n"
      "* Partition 1 of drive 80: first sector 63, 945 sectors (472.5 KiB, 483840 bytes).\n"
      "* The file holds unknown contents, boot code unknown boot code; partition 1 holds unknown contents, "
      "boot code unknown boot code.\n* Nothing was written (dry run).\n",
      out=golden("kelmo-json-after-partition-dry-run.json")),
    C("kelmo-table-json", "kelmo", ["--disk", IMG, "--table", "--json"], **combined("--table", "--json")),
    C("kelmo-json-table", "kelmo", ["--json", "--disk", IMG, "--table"], **combined("--json", "--table")),
    C("kelmo-table-write", "kelmo", ["--table", "-d", IMG, "-w", "new.mbr", "-y"], files={"new.mbr": NEW},
      **combined("--table", "-w")),
    C("kelmo-install-table", "kelmo", ["-d", IMG, "--install=new.mbr", "--table"], files={"new.mbr": NEW},
      **combined("--install", "--table")),
    C("kelmo-backup-after-write-wins", "kelmo", ["-d", IMG, "-w", "new.mbr", "-backup", "b.sec"],
      files={"new.mbr": NEW}, err=saved_note("the MBR"), out=backed("80", "b.sec"),
      files_after={"b.sec": D0.sector(0)}),
    C("kelmo-json-sector-to-standard-output", "kelmo", ["-d", IMG, "--json", "-b", "-"],
      **option("kelmo", "option '--json' needs standard output for its document; it takes no -b -")),

    # --- a partition number the drive does not have: the numbers it has
    C("bootpull-past-the-logical-partitions", "bootpull", ["-d", IMG, "12"], image=LOGICAL,
      **refused("bootpull", "Invalid partition number(1..4): 12\n* Drive 80 has partitions 1-4, 5-7.\n",
                pulled(12))),
    C("kelmo-p-past-the-logical-partitions", "kelmo", ["-d", IMG, "-p", "8", "-b", "b.sec"], image=LOGICAL,
      **refused("kelmo", "Invalid partition number(1..4): 8\n* Drive 80 has partitions 1-4, 5-7.\n")),
    # before the drive is read nothing is known of its partitions
    C("kelmo-p-0", "kelmo", ["-d", IMG, "-p", "0"], **refused("kelmo", "Invalid partition number(1..4): 0\n")),

    # --- no kelmo.os: said once, the listing as it is
    C("kelmo-list-without-kelmo.os", "kelmo", ["-d", IMG], **LISTED),
    C("bootpull-without-kelmo.os", "bootpull", ["-d", IMG, "1"], **pull(1, 63)),
    C("kelmo-list-empty-kelmo.os", "kelmo", ["-d", IMG], files={"kelmo.os": ""},
      err=mbr_note("80", "unknown boot code", SIGNATURE, names=True) + D0_PAST, out=LIST),

    # --- text from a disk shows a backslash as \\, so that no name looks like an escape
    C("kelmo-table-gpt-name-with-backslash", "kelmo", ["-d", IMG, "--table"], image=SLASHED,
      err=mbr_note("80", "unknown boot code"),
      out=golden("kelmo-table-gpt-backslash.out")),

    # --- a standard stream on the disk: nothing runs, nothing goes there
    C("stdout-on-the-image", "kelmo", ["--disk", IMG, "-n", "-w", "new.mbr"], files={"new.mbr": NEW},
      fault=Fault(shell=f"exec TOOL 1<>{IMG}"), banner=False, err=ON_DISK.format("kelmo", "output"), status=2),
    C("stderr-on-the-image", "bootpull", ["-d", IMG, "1"], fault=Fault(shell=f"exec TOOL 2<>{IMG}"),
      banner=False, out=ON_DISK.format("bootpull", "error"), status=2),
    C("both-streams-on-the-image", "secpull", ["-d", IMG, "0", "80", "-"],
      fault=Fault(shell=f"exec TOOL 1<>{IMG} 2>&1"), banner=False, status=2),
    # also when the command line is refused
    C("stderr-on-the-image-refused-word", "kelmo", ["-d", IMG, "--bogus"], fault=Fault(shell=f"exec TOOL 2<>{IMG}"),
      banner=False, out=ON_DISK.format("kelmo", "error"), status=2),
]
