"""The command line people reach for: a disk or image named with --disk,
long options and their = forms, "--", unknown options and missing values,
a dry run, --yes, beside the seed's forms that keep their meaning."""

from e2elib import PROMPT, Case, Image, entry, golden, mbr, pattern, sector, syntax
from disks import (D0, D1, DAMAGE, SIZE_LINE, backed, drive_line, file_line, identity, new_mbr, part_line,
                   reading, saved, sig_change, wrote)
from disks import D0_PAST, ends_past, holds, mbr_note, saved_note, NO_NAMES, pulled, SAVED_CUT
from cases_parts import GPT4K, dos_disk

IMG = "../disks/d0.img"
NEW = new_mbr("options new mbr")
B446 = pattern("options boot code", 446)
LIST_D0 = golden("kelmo-list-d0.out")


def O(name, tool, args, **kw):
    """A case whose disk is named on the command line: the image at ../disks/d0.img
    (more in map_images), and a device map that cannot be taken, which --disk
    leaves unread."""
    kw.setdefault("map_images", {"disks/d0.img": D0})
    kw.setdefault("device_map", "zz not a map line\n")
    return Case("options/" + name, tool, args, **kw)


def refused(tool, what, before=""):
    return dict(err=before + f"{tool}: {what}\n" + syntax(tool), status=255)


def asks_d0(new, d="80"):
    return (DAMAGE + identity(d, D0, IMG) + f"* This replaces the partition table of drive {d}.\n"
            + holds(d) + sig_change(d, D0.sector(0), new))


DRY = "* Nothing was written (dry run).\n"
YES = "* Answered yes (--yes).\n"

CASES = [
    # --- the disk named directly: it alone, behind the number given (default 80)
    O("kelmo-list-disk", "kelmo", ["--disk", IMG], err=mbr_note("80", "unknown boot code", "7185E8D6") + D0_PAST, out=LIST_D0),
    O("kelmo-list-disk-equals", "kelmo", ["--disk=" + IMG], err=mbr_note("80", "unknown boot code", "7185E8D6") + D0_PAST, out=LIST_D0),
    O("kelmo-list-d-behind-81", "kelmo", ["-d", IMG, "81"], err=drive_line("81") + mbr_note("81", "unknown boot code", "7185E8D6") + ends_past(1, 200, "81"), out=LIST_D0),
    O("write-disk-behind-82", "kelmo", ["-d", IMG, "82", "-w", "new.mbr"], files={"new.mbr": NEW}, stdin="n\n",
      err=drive_line("82") + asks_d0(NEW, "82") + PROMPT, out="MBR not written\n"),
    O("kelmo-disk-missing", "kelmo", ["--disk", "missing.img"],
      err=NO_NAMES + "Cannot open missing.img: No such file or directory\nCannot read MBR.\n", status=2),
    O("bootpull-disk", "bootpull", ["-d", IMG, "1"], err=pulled(1) + reading(63) + saved_note(),
      out=saved(63, "80", "abs.sec"), files_after={"abs.sec": D0.sector(63)}),
    O("secpull-disk-equals", "secpull", ["--disk=" + IMG, "100", "80", "s.sec"],
      err=file_line("s.sec") + drive_line("80") + "* Using sector d#100.\n" + SAVED_CUT,
      out=saved(100, "80", "s.sec"), files_after={"s.sec": D0.sector(100)}),
    # the disk is never an output
    O("secpull-disk-is-no-output", "secpull", ["-d", "d0.img", "0", "80", "d0.img"], map_images={},
      files={"d0.img": D0.read(0, D0.size)},
      err=file_line("d0.img") + drive_line("80") + "* Using sector d#0.\n"
      + "d0.img: this file is a disk or the device map of this run; a sector file never goes there\n", status=1),
    O("kelmo-backup-disk-4096", "kelmo", ["-d", "../disks/4k.img", "--sector-size", "4096", "-b", "b.sec"],
      map_images={"disks/4k.img": GPT4K},
      err=SIZE_LINE + "*Warning: Drive 80 holds a GUID partition table; this file keeps only its protective "
      "MBR.\n" + saved_note("the MBR"), out=backed("80", "b.sec"), files_after={"b.sec": GPT4K.read(0, 512)}),

    # --- a table that only makes sense in 4096-byte sectors, read in 512-byte ones
    O("hint-4096-gpt", "kelmo", ["-d", "../disks/4k.img"], map_images={"disks/4k.img": GPT4K},
      err=mbr_note() + "*Warning: ../disks/4k.img looks like a disk with 4096-byte sectors; declare them with --sector-size "
      "4096 or 80/4096 in a map.\n"
      "*Warning: Drive 80 has a protective MBR but no valid GUID partition table.\n",
      out=golden("kelmo-list-gpt-4096-as-512.out")),
    O("hint-4096-ebr", "bootpull", ["-d", "../disks/dos4k.img", "5"],
      map_images={"disks/dos4k.img": Image(200 * 4096, {0: dos_disk([30, 60, None]).sector(0),
                                                        20 * 4096: dos_disk([30, 60, None]).sector(20)})},
      err=pulled(5) + "*Warning: ../disks/dos4k.img looks like a disk with 4096-byte sectors; declare them "
      "with --sector-size 4096 or 80/4096 in a map.\nInvalid partition number(1..4): 5\n"
      "* Drive 80 has partitions 1-4.\n" + syntax("bootpull"),
      status=255),

    # --- options as getopt users expect, beside the seed's forms
    O("kelmo-backup-long", "kelmo", ["--backup", "b.sec", "-d", IMG], err=saved_note("the MBR"), out=backed("80", "b.sec"),
      files_after={"b.sec": D0.sector(0)}),
    O("kelmo-backup-equals", "kelmo", ["--backup=b.sec", "--disk", IMG], err=saved_note("the MBR"), out=backed("80", "b.sec"),
      files_after={"b.sec": D0.sector(0)}),
    # a short option of kelmo takes the next word, never an attached value
    O("kelmo-backup-seed-word", "kelmo", ["-backup", "b.sec", "-d", IMG], err=saved_note("the MBR"), out=backed("80", "b.sec"),
      files_after={"b.sec": D0.sector(0)}),
    O("kelmo-double-dash-then-drive", "kelmo", ["-d", IMG, "--", "80"], err=drive_line("80") + mbr_note("80", "unknown boot code", "7185E8D6") + D0_PAST, out=LIST_D0),
    O("kelmo-unknown-long", "kelmo", ["--list"], **refused("kelmo", "unknown option '--list'")),
    O("kelmo-value-to-a-flag", "kelmo", ["--yes=1"], **refused("kelmo", "unknown option '--yes=1'")),
    O("kelmo-missing-value", "kelmo", ["--backup"], **refused("kelmo", "option '--backup' needs a value")),
    O("kelmo-disk-missing-value", "kelmo", ["80", "-d"],
      **refused("kelmo", "option '-d' needs a value", drive_line("80"))),
    O("kelmo-sector-size-bad", "kelmo", ["-d", IMG, "--sector-size", "4k"],
      **refused("kelmo", "option '--sector-size' needs a power of two from 512 to 65536")),
    O("kelmo-sector-size-not-power-of-two", "kelmo", ["-d", IMG, "--sector-size=1000"],
      **refused("kelmo", "option '--sector-size' needs a power of two from 512 to 65536")),
    O("kelmo-sector-size-without-disk", "kelmo", ["--sector-size", "4096"],
      **refused("kelmo", "option '--sector-size' needs --disk")),
    # a first word that names a file: most likely the image meant
    O("kelmo-image-as-drive-hint", "kelmo", [IMG],
      **refused("kelmo", f"'{IMG}' is no drive number; name a disk or image with --disk")),
    # any word that is no drive number gets the same line
    O("kelmo-word-as-drive-usage", "kelmo", ["sdz"],
      **refused("kelmo", "'sdz' is no drive number; name a disk or image with --disk")),
    # bootpull and secpull: -1 stays a number
    O("secpull-minus-1-is-a-number", "secpull", ["-d", IMG, "-1"],
      err="* Using sector d#-1.\nSeek error!\n\rCannot read sector!\n", status=2),
    O("secpull-double-dash", "secpull", ["-d", IMG, "--", "-1"],
      err="* Using sector d#-1.\nSeek error!\n\rCannot read sector!\n", status=2),
    O("bootpull-minus-5-is-a-number", "bootpull", ["--disk", IMG, "-5"],
      err=part_line(-5) + "Invalid partition number(1..4): -5\n" + syntax("bootpull"), status=255),
    O("bootpull-disk-after-number", "bootpull", ["1", "-d", IMG], err=pulled(1) + reading(63) + saved_note(),
      out=saved(63, "80", "abs.sec"), files_after={"abs.sec": D0.sector(63)}),
    O("bootpull-disk-missing-value", "bootpull", ["--disk"], **refused("bootpull", "option '--disk' needs a value")),

    # --- a dry run: everything up to the question, nothing written
    O("write-dry-run", "kelmo", ["-d", IMG, "--dry-run", "-w", "new.mbr"], files={"new.mbr": NEW},
      err=asks_d0(NEW) + DRY, out="MBR not written\n"),
    O("write-dry-run-wins-over-yes", "kelmo", ["-n", "-y", "-d", IMG, "-w", "new.mbr"], files={"new.mbr": NEW},
      err=asks_d0(NEW) + DRY, out="MBR not written\n"),
    O("install-dry-run", "kelmo", ["-d", IMG, "-n", "-i", "b446.bin"], files={"b446.bin": B446},
      err=identity("80", D0, IMG) + holds() + f"* Drive 80 keeps its disk signature {D0.sector(0)[440:444][::-1].hex().upper()}.\n"
      + DRY,
      out="Bootcode not installed\n"),
    # --yes: standard input is not read (it says n), the question not printed
    O("write-yes", "kelmo", ["--yes", "-d", IMG, "-w", "new.mbr"], files={"new.mbr": NEW}, stdin="n\n",
      err=asks_d0(NEW) + YES, out=wrote("new.mbr"), map_images_after={"disks/d0.img": D0.with_bytes(0, NEW)}),
]
