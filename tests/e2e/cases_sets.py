"""Sets of boot records: kelmo --backup-all saves every boot record of a
drive in one ustar file, --compare says what differs, --restore-all writes
back what differs; on the real-format MBR disk with an extended partition,
that disk after an installer ran, and sgdisk's GPT disk with a BIOS boot
partition and an EFI system partition (set_disks.py)."""

import json
import os
import subprocess
import zlib

import real_formats as rf
import set_disks as sd
from e2elib import PROMPT, Case, entry, golden, made, pattern, syntax
from disks import identity
from set_disks import Record, set_file

GRUB = "GRUB 2 (boot.img), next stage at sector 1"
DISKBOOT = "GRUB 2 (diskboot.img, the first sector of core.img)"
FAT = "FAT32, boot code the non-bootable placeholder of mkfs.fat"
NTFS = "NTFS, boot code the non-bootable placeholder of mkntfs"
GAP = "the gap after the MBR, sectors 1-2047"
NTFS_COPY = rf.NTFS_AT + rf.PART - 1

MBR_RECORDS = [
    Record("the MBR", "mbr", 0, 1, "mbr", GRUB, "mbr", "grub2-boot-img"),
    Record(f"EBR at sector {sd.EXT_START}", "ebr", sd.EXT_START, 1, "ebr", "an extended boot record", "ebr",
           "none-zeros"),
    Record(GAP, "gap", 1, 2047, "gap", DISKBOOT, "unknown", "grub2-diskboot-img"),
    Record("partition 1's boot code", "boot-code", rf.FAT_AT, 3, "p1-boot", FAT, "fat32", "mkfs-fat-placeholder", 1),
    Record("partition 1's backup boot sector", "boot-copy", rf.FAT_AT + 6, 3, "p1-backup", FAT, "fat32",
           "mkfs-fat-placeholder", 1),
    Record("partition 2's boot code", "boot-code", rf.NTFS_AT, 16, "p2-boot", NTFS, "ntfs", "mkntfs-placeholder", 2),
    Record("partition 2's backup boot sector", "boot-copy", NTFS_COPY, 1, "p2-backup", NTFS, "ntfs",
           "mkntfs-placeholder", 2),
    Record("partition 3's boot code", "boot-code", rf.EXT_AT, 1, "p3-boot", "ext4, boot code none (zeros)", "ext4",
           "none-zeros", 3),
    Record("partition 5's boot code", "boot-code", sd.EXT_START + 1, 1, "p5-boot", "zeros", "zeros", "none-zeros", 5),
]
GPT_RECORDS = [
    Record("the MBR", "mbr", 0, 1, "mbr", "no boot code (zeros)", "mbr", "none-zeros"),
    Record("the primary GPT header and array", "gpt-primary", 1, 33, "gpt-primary", "the GUID partition table",
           "gpt-header", "none-not-a-boot-sector"),
    Record("the backup GPT header and array", "gpt-backup", sd.GPT_SECTORS - 33, 33, "gpt-backup",
           "the GUID partition table", "gpt-header", "none-not-a-boot-sector"),
    Record("the BIOS boot partition (partition 1)", "bios-boot", 34, 2014, "p1-bios-boot", DISKBOOT, "unknown",
           "grub2-diskboot-img", 1),
    Record("partition 2's boot code", "boot-code", sd.ESP_AT, 3, "p2-boot", FAT, "fat32", "mkfs-fat-placeholder", 2),
    Record("partition 2's backup boot sector", "boot-copy", sd.ESP_AT + 6, 3, "p2-backup", FAT, "fat32",
           "mkfs-fat-placeholder", 2),
]
MBR_SET = set_file(sd.MBR_DISK, MBR_RECORDS, "mbr")
DAMAGED_SET = set_file(sd.MBR_DISK, MBR_RECORDS, "mbr", damaged=MBR_RECORDS[3])


GPT_GUID = sd.gpt_guid(sd.GPT_DISK)
GPT_SET = set_file(sd.GPT_DISK, GPT_RECORDS, "gpt", guid=GPT_GUID)


def S(name, args, gpt=False, **kw):
    kw.setdefault("disks", [sd.GPT_DISK if gpt else sd.MBR_DISK])
    kw.setdefault("needs", sd.GPT_NEEDS if gpt else sd.NEEDS)
    return Case("sets/" + name, "kelmo", args, env=sd.ENV, **kw)


def saved_lines(records):
    return "".join(f"* Saved: {r.name}: {r.holds}.\n" for r in records)


def saved_result(image, records, table, guid=None):
    """The result line of --backup-all s.set, with the set's length."""
    return made(lambda: ("Boot records of drive 80 saved to s.set successfully "
                         f"({len(records)} records, {len(sd.set_bytes(image, records, table, guid))} bytes).\n")
                .encode())


def listed_and_checked(records):
    """A check: tar -tvf lists the manifest and each record's member in
    order, and the manifest read back names the disk's own bytes (their
    CRC-32 and size at each record's place)."""
    def check(_out, _err, root):
        path = os.path.join(root, "w", "s.set")
        listing = subprocess.run(["tar", "-tvf", path], capture_output=True, text=True)
        names = [line.split()[-1] for line in listing.stdout.splitlines()]
        problems = []
        if listing.returncode != 0 or names != ["kelmo-set.json"] + [r.member for r in records]:
            problems.append(f"tar -tvf: status {listing.returncode}, members {names}")
        manifest = subprocess.run(["tar", "-xOf", path, "kelmo-set.json"], capture_output=True)
        document = json.loads(manifest.stdout)
        with open(os.path.join(root, "disks", "disk80.img"), "rb") as disk:
            for r in document["records"]:
                disk.seek(r["first"] * 512)
                crc = f"{zlib.crc32(disk.read(r['sectors'] * 512)):08X}"
                if crc != r["crc32"]:
                    problems.append(f"{r['name']}: the manifest's CRC-32 {r['crc32']}, the disk's {crc}")
        return problems
    return check


# What --compare says of the installer's disk against the set of the disk before.
INSTALLER_LINES = (
    "differs  the MBR\n"
    f"\tboot code: {GRUB} → syslinux (mbr.bin)\n"
    f"differs  EBR at sector {sd.EXT_START}\n"
    f"\tthe link to the next EBR: empty → type 05, start {sd.SECOND_EBR}, size 1024\n"
    f"differs  {GAP}\n"
    "\t8 of 2047 sectors differ\n"
    "differs  partition 1's boot code\n"
    "\tboot code: the non-bootable placeholder of mkfs.fat → unknown boot code\n"
    "\t1 of 3 sectors differ\n"
    "same  partition 1's backup boot sector\n"
    "same  partition 2's boot code\n"
    "same  partition 2's backup boot sector\n"
    "same  partition 3's boot code\n"
    "same  partition 5's boot code\n"
    f"new  EBR at sector {sd.SECOND_EBR}\n"
    "new  partition 6's boot code\n"
    "6 of 11 records differ.\n")
# Before the question of --only boot-code,gap,1 on it: in the order of the writes.
RESTORE_ASKS = (
    "Writing boot records can make drive 80 unbootable or its partitions unreadable.\n"
    + identity("80", sd.INSTALLED)
    + f"differs  {GAP}\n\t8 of 2047 sectors differ\n"
    f"differs  the MBR\n\tboot code: {GRUB} → syslinux (mbr.bin)\n"
    "differs  partition 1's boot code\n"
    "\tboot code: the non-bootable placeholder of mkfs.fat → unknown boot code\n\t1 of 3 sectors differ\n")
# The installer's disk with the old boot code (its table and disk signature
# kept), gap and boot sector of partition 1 back: logical partition 6 stays.
RESTORED = (sd.INSTALLED.with_bytes(0, sd.MBR_DISK.read(0, 440)).with_bytes(512, sd.MBR_DISK.read(512, 2047 * 512))
            .with_bytes(rf.FAT_AT * 512, sd.MBR_DISK.read(rf.FAT_AT * 512, 3 * 512)))
ONLY = ["--only", "boot-code,gap,1"]
# Partition 1 moved to sector 1024, into the gap the set holds; the gap changed.
MOVED = sd.MBR_DISK.with_bytes(446, entry(0x80, (0, 0, 0), 0x0C, (0, 0, 0), 1024, rf.PART + 1024)).with_bytes(
    1024 * 512, pattern("moved", 512))
# Partition 3 made Linux swap, bytes in its first sector (which swap leaves to boot code)
SWAPPED = sd.with_extended(rf.disk().with_swap()).with_bytes(rf.EXT_AT * 512, pattern("swap boot bits", 512))
# Another disk: another disk signature, and a sector of its gap
OTHER = sd.MBR_DISK.with_bytes(440, bytes.fromhex("5CD1AD0B")).with_bytes(5 * 512, pattern("other", 512))
OTHER_WARNING = ("*Warning: s.set was saved from another disk (14680064 bytes, 512-byte sectors, disk signature "
                 "5EED0001); drive 80 is 14680064 bytes, 512-byte sectors, disk signature 0BADD15C.\n")


def refused(what, status=255):
    return dict(err=f"kelmo: {what}\n" + syntax("kelmo"), status=status)


CASES = [
    # --- saving: every record, then tar lists them and the manifest names the disk's bytes
    S("backup-all-mbr-disk", ["--backup-all", "s.set"], err=saved_lines(MBR_RECORDS),
      out=saved_result(sd.MBR_DISK, MBR_RECORDS, "mbr"), files_after={"s.set": MBR_SET}, check=listed_and_checked(MBR_RECORDS)),
    S("backup-all-gpt-disk", ["--backup-all", "s.set"], gpt=True, err=saved_lines(GPT_RECORDS),
      out=saved_result(sd.GPT_DISK, GPT_RECORDS, "gpt", GPT_GUID), files_after={"s.set": GPT_SET}, check=listed_and_checked(GPT_RECORDS)),
    # a set replaces a set, whatever its size; another file only up to 1 MiB
    S("backup-all-replaces-a-set", ["--backup-all", "s.set"], files={"s.set": GPT_SET},
      err=saved_lines(MBR_RECORDS), out=saved_result(sd.MBR_DISK, MBR_RECORDS, "mbr"), files_after={"s.set": MBR_SET},
      needs=sd.GPT_NEEDS),
    S("backup-all-keeps-a-larger-file", ["--backup-all", "s.set"], files={"s.set": pattern("big", (1 << 20) + 1)},
      err="s.set: holds 1048577 bytes, more than 1 MiB and is no set of boot records; it is not replaced (remove "
      "it or name another file)\n", status=1),

    # --- comparing
    S("compare-same", ["--compare", "s.set"], files={"s.set": MBR_SET},
      out="".join(f"same  {r.name}\n" for r in MBR_RECORDS) + "0 of 9 records differ.\n"),
    S("compare-after-installer", ["--compare", "s.set"], disks=[sd.INSTALLED], files={"s.set": MBR_SET},
      out=INSTALLER_LINES, status=3),
    S("compare-after-installer-json", ["--compare", "s.set", "--json"], disks=[sd.INSTALLED],
      files={"s.set": MBR_SET}, out=golden("kelmo-sets-compare.json"), status=3),
    S("compare-damaged-record", ["--compare", "s.set"], files={"s.set": DAMAGED_SET},
      err="s.set: record partition 1's boot code is damaged (its CRC-32 differs)\n", status=1),
    S("compare-no-set", ["--compare", "s.set"], files={"s.set": pattern("no set", 2048)},
      err="s.set: not a set of boot records (no tar archive)\n", status=1),
    S("compare-another-disk", ["--compare", "s.set"], disks=[OTHER], files={"s.set": MBR_SET}, err=OTHER_WARNING,
      out="differs  the MBR\n\tdisk signature: 5EED0001 → 0BADD15C\n" + f"same  {MBR_RECORDS[1].name}\n"
      + f"differs  {GAP}\n\t1 of 2047 sectors differ\n" + "".join(f"same  {r.name}\n" for r in MBR_RECORDS[3:])
      + "2 of 9 records differ.\n", status=3),

    # --- putting back what the installer replaced, its new partition kept
    S("restore-only-dry-run", ["--restore-all", "s.set", "-n"] + ONLY, disks=[sd.INSTALLED],
      files={"s.set": MBR_SET}, err=RESTORE_ASKS + "* Nothing was written (dry run).\n",
      out="Boot records not written\n"),
    S("restore-only-boot-code-gap-and-1", ["--restore-all", "s.set"] + ONLY, disks=[sd.INSTALLED],
      files={"s.set": MBR_SET}, stdin="y\n", disks_after={0: RESTORED},
      err=RESTORE_ASKS + PROMPT + f"* Written: {GAP}.\n* Written: the MBR.\n* Written: partition 1's boot code.\n",
      out="Boot records from s.set wrote to drive 80 successfully (3 records).\n"),
    S("restore-answered-no", ["--restore-all", "s.set"] + ONLY, disks=[sd.INSTALLED], files={"s.set": MBR_SET},
      stdin="n\n", err=RESTORE_ASKS + PROMPT, out="Boot records not written\n"),

    # --- refused before the question, nothing written
    S("restore-damaged-record-refused", ["--restore-all", "s.set", "--yes"], disks=[sd.INSTALLED],
      files={"s.set": DAMAGED_SET},
      err="s.set: record partition 1's boot code is damaged (its CRC-32 differs); nothing was written\n", status=1),
    S("restore-over-todays-partition-refused", ["--restore-all", "s.set", "--only", "gap", "--yes"], disks=[MOVED],
      files={"s.set": MBR_SET},
      err=f"Drive 80: {GAP} lies over partition 1 as the drive is now; nothing was written.\n", status=2),
    S("restore-named-swap-refused", ["--restore-all", "s.set", "--only", "3"], disks=[SWAPPED],
      files={"s.set": MBR_SET},
      err="Drive 80: partition 3's boot code is not written (Linux swap is never written); nothing was written.\n",
      status=2),
    S("restore-swap-skipped", ["--restore-all", "s.set"], disks=[SWAPPED], files={"s.set": MBR_SET},
      err="* Skipped: partition 3's boot code (Linux swap is never written).\n",
      out="No record of s.set is to be written to drive 80.\n"),
    S("restore-another-disk-refused", ["--restore-all", "s.set", "--yes"], disks=[OTHER], files={"s.set": MBR_SET},
      err=OTHER_WARNING + "Boot records of another disk are not written to drive 80 without --other-disk.\n",
      status=2),
    S("restore-other-disk-dry-run", ["--restore-all", "s.set", "--other-disk", "-n"], disks=[OTHER],
      files={"s.set": MBR_SET}, out="Boot records not written\n",
      err=OTHER_WARNING + "Writing boot records can make drive 80 unbootable or its partitions unreadable.\n"
      + identity("80", OTHER) + "differs  the MBR\n\tdisk signature: 5EED0001 → 0BADD15C\n"
      f"* Skipped: {GAP} (the gap of another disk is never written).\n* Nothing was written (dry run).\n"),
    S("restore-partition-not-in-set", ["--restore-all", "s.set", "--only", "4"], files={"s.set": MBR_SET},
      err="kelmo: s.set holds no boot records of partition 4\n", status=1),

    # --- the command line
    S("only-unknown-word", ["--restore-all", "s.set", "--only", "gap,boot"],
      **refused("option '--only' does not know 'boot'")),
    S("only-empty-list", ["--restore-all", "s.set", "--only", ","], **refused("option '--only' needs a value")),
    S("only-without-restore", ["--compare", "s.set", "--only", "gap"],
      **refused("option '--only' goes with --restore-all")),
    S("other-disk-without-restore", ["--backup-all", "s.set", "--other-disk"],
      **refused("option '--other-disk' goes with --restore-all")),
    S("set-with-partition", ["--backup-all", "s.set", "-p", "1"],
      **refused("a set holds every boot record of the drive; it takes no -p")),
    S("set-actions-not-combined", ["--backup-all", "a.set", "--compare", "s.set"],
      **refused("options '--backup-all' and '--compare' cannot be combined")),
    S("set-action-beside-backup", ["-b", "mbr.sec", "--restore-all", "s.set"],
      **refused("options '-b' and '--restore-all' cannot be combined")),
    S("set-action-beside-table", ["--table", "--compare", "s.set"],
      **refused("options '--table' and '--compare' cannot be combined")),
    S("json-set-to-standard-output", ["--json", "--backup-all", "-"],
      **refused("option '--json' needs standard output for its document; it takes no --backup-all -")),
]
