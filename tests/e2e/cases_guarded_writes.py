"""Writes that -p N never makes: over a structure of the drive's tables (a
Minix table, a BSD disklabel, a GPT entry over the backup array), and on an
image whose declared sector size does not fit its table; and a partition
past the drive's end, named in the listing. The writes that land on what
the system uses need loop devices (loop_test.py)."""

from e2elib import Case, Image, entry, golden, mbr, pattern, sector
from disks import DAMAGE, NO_NAMES, REPLACES, SIZE_LINE, ends_past, holds, identity, mbr_note, new_mbr, sig_change
from cases_parts import LINUX_FS, SLICES, bsd_label, gpt_disk, gpt_entry


def G(name, args, **kw):
    return Case("guarded/" + name, "kelmo", args, **kw)


def never(n, what):
    return dict(err=f"Partition {n} of drive 80 begins with {what}, not a boot sector; kelmo does not write it.\n",
                status=2)


BOOT = sector("guarded boot sector")

# a FreeBSD slice at 20 whose partition a starts on the disklabel's own
# sector (21; starts relative, as c is at 0)
ON_LABEL = Image.sectors(200, {
    0: mbr([entry(0, (0, 0, 0), 0xA5, (0, 0, 0), 20, 150)], boot=pattern("on label boot", 440)),
    21: bsd_label([(10, 1, 7), (0, 0, 0), (150, 0, 7)])})
# 128 sectors: the backup array is 95 to 126; entry 2 starts at 100
OVER_BACKUP = gpt_disk(128, [gpt_entry(LINUX_FS, 34, 49, "fine"), gpt_entry(LINUX_FS, 100, 120, "over backup")])

# A table of 512-byte sectors (3 MiB): partition 1 at 256, partition 2 at
# 2048, each with a boot sector. Read in 4096-byte sectors, partition 1
# starts on partition 2's boot sector, and partition 2 lies past the end.
SMALL = Image.sectors(6144, {
    0: mbr([entry(0, (0, 0, 0), 0x0C, (0, 0, 0), 256, 256), entry(0, (0, 0, 0), 0x83, (0, 0, 0), 2048, 4096)],
           boot=pattern("small boot", 440)),
    256: sector("small p1"), 2048: sector("small p2")})
SMALL_PATH = "../disks/small.img"


def declared(how):
    return (f"*Warning: {SMALL_PATH} looks like a disk with 512-byte sectors; {how} does not fit its table.\n")


NOT_WRITTEN = "Drive 80 is not written while its sector size does not fit its table.\n"
SMALL_MAP = dict(device_map="80/4096 disks/small.img\n", map_images={"disks/small.img": SMALL})
SMALL_DISK = dict(map_images={"disks/small.img": SMALL}, device_map="")


def small_partition_1():
    """The lines of -p 1 -w before the question, read in 4096-byte sectors."""
    return ("Writing a boot sector can make partition 1 unreadable.\n"
            + identity("80", SMALL, SMALL_PATH)
            + "* Partition 1 of drive 80: first sector 256, 256 sectors (1.0 MiB, 1048576 bytes).\n"
            + "* The file holds unknown contents, boot code unknown boot code; partition 1 holds unknown "
            "contents, boot code unknown boot code.\n")


# a logical partition (5) that ends past the drive's 200 sectors
PAST_LOGICAL = Image.sectors(200, {
    0: mbr([entry(0, (0, 0, 0), 0x05, (0, 0, 0), 20, 180)], boot=pattern("past logical boot", 440)),
    20: mbr([entry(0, (0, 0, 0), 0x83, (0, 0, 0), 2, 300)], boot=pattern("past logical ebr", 446))})

CASES = [
    # --- a structure of the tables, by its bytes
    G("p3-minix-slice-refused", ["-p", "3", "-w", "b.sec"], disks=[SLICES], files={"b.sec": BOOT},
      **never(3, "a Minix subpartition table")),
    G("p5-bsd-partition-on-its-disklabel-refused", ["-p", "5", "-w", "b.sec"], disks=[ON_LABEL], files={"b.sec": BOOT},
      **never(5, "a BSD disklabel")),
    G("p2-gpt-entry-over-backup-array-refused", ["-p", "2", "-i", "b.sec"], disks=[OVER_BACKUP], files={"b.sec": BOOT},
      err="* Partition 2 comes from the GUID partition table of drive 80.\n" + never(2, "the GUID partition table")["err"],
      status=2),

    # --- a table of 512-byte sectors declared with 4096-byte ones: said, and
    # every write refused, also a dry run
    G("small-declared-list", ["--disk", SMALL_PATH, "--sector-size", "4096"], **SMALL_DISK,
      err=NO_NAMES + SIZE_LINE + mbr_note(names=True) + declared("--sector-size 4096") + ends_past(2, 768),
      out=golden("kelmo-list-small-4096.out")),
    G("small-declared-p1-write-refused", ["--disk", SMALL_PATH, "--sector-size", "4096", "-p", "1", "-w", "b.sec"],
      **SMALL_DISK, files={"b.sec": BOOT}, stdin="y\n",
      err=SIZE_LINE + declared("--sector-size 4096") + small_partition_1() + NOT_WRITTEN, status=2),
    G("small-mapped-p1-dry-run-refused", ["-p", "1", "-n", "-w", "b.sec"], **SMALL_MAP, files={"b.sec": BOOT},
      err=SIZE_LINE + declared("80/4096 in the map") + small_partition_1() + NOT_WRITTEN, status=2),
    G("small-mapped-mbr-write-refused", ["-w", "new.sec"], **SMALL_MAP, files={"new.sec": new_mbr("small new")},
      stdin="y\n", err=SIZE_LINE + DAMAGE + identity("80", SMALL, SMALL_PATH) + REPLACES + holds()
      + declared("80/4096 in the map") + sig_change("80", SMALL.sector(0), new_mbr("small new")) + NOT_WRITTEN,
      status=2),

    # --- a partition past the end, in the listing and its JSON
    G("list-logical-past-the-end", [], disks=[PAST_LOGICAL], err=mbr_note() + ends_past(5, 200),
      out=golden("kelmo-list-past-logical.out")),
    G("json-logical-past-the-end", ["--json"], disks=[PAST_LOGICAL], err=mbr_note() + ends_past(5, 200),
      out=golden("kelmo-json-past-logical.json")),
]
