#!/usr/bin/env python3
"""Sets of boot records on a disk that GRUB boots (root only).

    python3 tests/e2e/sets_test.py [--bin build/linux/test-devices] [--shipped build/linux] [-v]

grub_disk.py makes the disk on a loop device: sfdisk's table with FAT32,
NTFS, ext4 and a logical ext4 partition, GRUB by grub-install (boot.img in
sector 0, core.img in the gap). The shipped kelmo runs through a device
map that names only that loop device: --backup-all, whose set tar lists
and whose manifest names the device's bytes; an installer simulated (new
boot code and gap, partition 1's boot sector replaced, a logical partition
added by sfdisk), which --compare names exactly; --restore-all --only
boot-code,gap,1 refused while partition 1 is mounted, then written, the
new partition kept; --only table, after which the kernel's view of the
disk is the old table's again. Every run is judged whole: outputs, status,
the files of its directory and the bytes of the loop device and its image
file. Unmounts and detaches everything in a finally block; no other
device is touched. Not root: a visible SKIP. The last line printed is
"N passed, M failed".
"""

import argparse
import contextlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

import grub_disk  # noqa: E402
import set_disks as sd  # noqa: E402
from e2elib import PROMPT, banner, pattern, size_text  # noqa: E402
from harness import (LOSETUP, map_refused, outcome_differences, plain_run, run_in, skip,  # noqa: E402
                     skip_or_fail, snapshot, use_contact)
from set_disks import Record  # noqa: E402

SYSLINUX_MBR = "/usr/lib/syslinux/mbr/mbr.bin"
GRUB = "GRUB 2 (boot.img), next stage at sector 1"
DISKBOOT = "GRUB 2 (diskboot.img, the first sector of core.img)"
FAT = "FAT32, boot code the non-bootable placeholder of mkfs.fat"
NTFS = "NTFS, boot code the non-bootable placeholder of mkntfs"
EXT4 = "ext4, boot code none (zeros)"
GAP = "the gap after the MBR, sectors 1-2047"
LOGICAL_AT = 94208
NTFS_AT, NTFS_SIZE = 34816, 16384
RECORDS = [
    Record("the MBR", "mbr", 0, 1, "mbr", GRUB, "mbr", "grub2-boot-img"),
    Record(f"EBR at sector {grub_disk.FIRST_EBR}", "ebr", grub_disk.FIRST_EBR, 1, "ebr", "an extended boot record",
           "ebr", "none-zeros"),
    Record(GAP, "gap", 1, 2047, "gap", DISKBOOT, "unknown", "grub2-diskboot-img"),
    Record("partition 1's boot code", "boot-code", 2048, 3, "p1-boot", FAT, "fat32", "mkfs-fat-placeholder", 1),
    Record("partition 1's backup boot sector", "boot-copy", 2054, 3, "p1-backup", FAT, "fat32",
           "mkfs-fat-placeholder", 1),
    Record("partition 2's boot code", "boot-code", NTFS_AT, 16, "p2-boot", NTFS, "ntfs", "mkntfs-placeholder", 2),
    Record("partition 2's backup boot sector", "boot-copy", NTFS_AT + NTFS_SIZE - 1, 1, "p2-backup", NTFS, "ntfs",
           "mkntfs-placeholder", 2),
    Record("partition 3's boot code", "boot-code", 51200, 1, "p3-boot", EXT4, "ext4", "none-zeros", 3),
    Record("partition 5's boot code", "boot-code", LOGICAL_AT, 1, "p5-boot", EXT4, "ext4", "none-zeros", 5),
]
P1 = "partition 1's boot code"
ADDED_AT = 110592  # logical partition 6, which the installer adds


class Suite:
    def __init__(self, shipped, verbose):
        self.kelmo = os.path.join(os.path.abspath(shipped), "kelmo")
        self.verbose = verbose
        self.passed = self.failed = 0

    def verify(self, name, problems):
        if problems:
            self.failed += 1
            print(f"FAIL sets/{name}")
            for p in problems:
                print("  " + p)
        else:
            self.passed += 1
            if self.verbose:
                print(f"ok   sets/{name}")

    def check(self, name, args, out="", err="", status=0, stdin="", files=None, image=None):
        """kelmo through the map, judged whole: outputs, status, the files
        of the working directory (s.set and those given) and the disk."""
        got = plain_run(["kelmo"] + args, self.kelmo, self.cwd, self.env, stdin.encode())
        if image is not None:
            self.image = image
        problems = outcome_differences(got, out, banner("kelmo") + err, status, tree=self.cwd,
                                       files=dict(self.files, **(files or {})),
                                       images={self.dev: self.image, self.path: self.image})
        self.verify(name, problems)
        return got

    def run(self, root):
        self.cwd = os.path.join(root, "w")
        os.makedirs(self.cwd)
        self.path = os.path.join(root, "grub.img")
        with contextlib.ExitStack() as held:
            self.dev = grub_disk.make(self.path, os.path.join(root, "boot.img"), root, held)
            with open(os.path.join(root, "loop.map"), "w") as f:
                f.write(f"80 {self.dev}\n")
            self.env = dict(os.environ, KELMO_DEVICE_MAP=os.path.join(root, "loop.map"), **sd.ENV)
            self.files = {}
            self.image = before = snapshot(self.dev)
            self.steps(before, root)

    def steps(self, before, root):
        dev = self.dev
        identity = f"* Drive 80 is {dev} ({size_text(grub_disk.SIZE)}).\n"
        the_set = sd.set_bytes(before, RECORDS, "mbr", path=dev)
        saved = "".join(f"* Saved: {r.name}: {r.holds}.\n" for r in RECORDS)
        self.check("backup-all", ["--backup-all", "s.set"], err=saved, files={"s.set": the_set},
                   out=f"Boot records of drive 80 saved to s.set successfully (9 records, {len(the_set)} bytes).\n")
        self.files["s.set"] = the_set
        self.verify("backup-all-tar-lists-it", self.listed(os.path.join(self.cwd, "s.set")))

        # The installer: syslinux's boot code and a next stage of its own, its
        # code in partition 1's boot sector, logical partition 6 added by sfdisk.
        with open(SYSLINUX_MBR, "rb") as f:
            code = f.read(440)
        stage = pattern("installer's next stage", 8 * 512)
        boot = pattern("installer's boot sector", 420)
        with open(dev, "r+b") as f:
            for at, data in ((0, code), (512, stage), (2048 * 512 + 90, boot)):
                f.seek(at)
                f.write(data)
        grub_disk.sh("sfdisk", "-q", "--append", dev, input=f"start={ADDED_AT}, size=8192, type=83\n")
        grub_disk.sh("sync")
        grub_disk.partition_nodes(dev, (1, 6))
        installed = snapshot(dev)
        link = installed.read(grub_disk.FIRST_EBR * 512 + 446 + 16, 16)
        second = grub_disk.EXTENDED_AT + int.from_bytes(link[8:12], "little")
        link_size = int.from_bytes(link[12:16], "little")
        gap_differs = sum(1 for n in range(1, 2048) if before.sector(n) != installed.sector(n))
        changes = {
            "the MBR": f"\tboot code: {GRUB} → syslinux (mbr.bin)\n",
            RECORDS[1].name: f"\tthe link to the next EBR: empty → type 05, start {second}, size {link_size}\n",
            GAP: f"\t{gap_differs} of 2047 sectors differ\n",
            P1: "\tboot code: the non-bootable placeholder of mkfs.fat → unknown boot code\n"
                                       "\t1 of 3 sectors differ\n",
        }
        lines = "".join(f"differs  {r.name}\n{changes[r.name]}" if r.name in changes else f"same  {r.name}\n"
                        for r in RECORDS)
        added = f"new  EBR at sector {second}\nnew  partition 6's boot code\n"
        self.check("compare-names-the-installers-changes", ["--compare", "s.set"], image=installed, status=3,
                   out=lines + added + "6 of 11 records differ.\n")

        only = ["--only", "boot-code,gap,1"]
        asks = ("Writing boot records can make drive 80 unbootable or its partitions unreadable.\n" + identity
                + f"differs  {GAP}\n{changes[GAP]}differs  the MBR\n{changes['the MBR']}"
                + f"differs  {P1}\n{changes[P1]}")
        restored = (installed.with_bytes(0, before.read(0, 440)).with_bytes(512, before.read(512, 2047 * 512))
                    .with_bytes(2048 * 512, before.read(2048 * 512, 3 * 512)))
        self.check("restore-only-boot-code-gap-and-1", ["--restore-all", "s.set"] + only, stdin="y\n",
                   image=restored, err=asks + PROMPT + f"* Written: {GAP}.\n* Written: the MBR.\n"
                   "* Written: partition 1's boot code.\n",
                   out="Boot records from s.set wrote to drive 80 successfully (3 records).\n")
        self.check("compare-after-restore-keeps-the-new-partition", ["--compare", "s.set"], status=3,
                   out="".join(f"differs  {r.name}\n{changes[r.name]}" if r.name == RECORDS[1].name
                               else f"same  {r.name}\n" for r in RECORDS) + added + "3 of 11 records differ.\n")

        # The old table back: the kernel re-reads it, and partition 6 is gone from its view.
        table = restored.with_bytes(grub_disk.FIRST_EBR * 512, before.read(grub_disk.FIRST_EBR * 512, 512))
        self.check("restore-table-the-system-rereads-it", ["--restore-all", "s.set", "--only", "table", "--yes"],
                   image=table, out="Boot records from s.set wrote to drive 80 successfully (1 records).\n",
                   err="Writing boot records can make drive 80 unbootable or its partitions unreadable.\n" + identity
                   + f"differs  {RECORDS[1].name}\n{changes[RECORDS[1].name]}* Answered yes (--yes).\n"
                   f"* Written: {RECORDS[1].name}.\n")
        name = os.path.basename(dev)
        self.verify("restore-table-partition-6-gone", [] if not os.path.exists(f"/sys/block/{name}/{name}p6")
                    else [f"/sys/block/{name}/{name}p6 is still there"])

        # Partition 3 mounted, its first sector (which ext4 leaves to boot code)
        # changed: refused before the question, in a dry run too.
        with open(dev, "r+b") as f:
            f.seek(51200 * 512)
            f.write(pattern("boot block", 512))
        grub_disk.partition_nodes(dev, (3,))
        changed = snapshot(dev)
        mnt = os.path.join(root, "p3")
        os.makedirs(mnt)
        grub_disk.sh("mount", "-o", "ro", f"{dev}p3", mnt)
        try:
            self.check("restore-partition-in-use-refused", ["--restore-all", "s.set", "--only", "3", "-n"],
                       status=2, image=changed,
                       err="Writing boot records can make drive 80 unbootable or its partitions unreadable.\n"
                       + identity + "differs  partition 3's boot code\n\tcontents: zeros → unknown contents\n"
                       "\tboot code: none (zeros) → unknown boot code\n"
                       + "Partition 3 of drive 80 is in use (mounted or held); its boot sector is not written while "
                       "it is.\n")
        finally:
            subprocess.run(["umount", mnt], check=False)

    def listed(self, path):
        """tar -tvf lists the manifest and each record's member in order, and
        the manifest read back names the device's own bytes."""
        listing = subprocess.run(["tar", "-tvf", path], capture_output=True, text=True)
        names = [line.split()[-1] for line in listing.stdout.splitlines()]
        problems = []
        if listing.returncode != 0 or names != ["kelmo-set.json"] + [r.member for r in RECORDS]:
            problems.append(f"tar -tvf: status {listing.returncode}, members {names}")
        document = json.loads(subprocess.run(["tar", "-xOf", path, "kelmo-set.json"], capture_output=True).stdout)
        with open(self.dev, "rb") as disk:
            for r in document["records"]:
                disk.seek(r["first"] * 512)
                if f"{zlib.crc32(disk.read(r['sectors'] * 512)):08X}" != r["crc32"]:
                    problems.append(f"{r['name']}: the manifest's CRC-32 is not the device's")
        return problems


def main():
    ap = argparse.ArgumentParser(description="sets of boot records on a GRUB loop disk (root)")
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "..", "build", "linux", "test-devices"))
    ap.add_argument("--shipped", help="directory of the shipped tools (default: the parent of --bin)")
    ap.add_argument("-v", action="store_true")
    ap.add_argument("--contact", help="the build's BANNER_CONTACT (default: from its CMakeCache.txt)")
    opts = ap.parse_args()
    if (status := use_contact(opts.contact, opts.bin, "set tests")) is not None:
        return status
    if os.geteuid() != 0:
        return skip("set tests", "not root")
    lacking = grub_disk.missing() + [w for w in (LOSETUP, SYSLINUX_MBR, "tar") if not (shutil.which(w) or
                                                                                       os.path.exists(w))]
    if lacking:
        return skip_or_fail("set tests", "missing " + ", ".join(lacking))
    shipped = opts.shipped or os.path.dirname(os.path.abspath(opts.bin))
    suite = Suite(shipped, opts.v)
    root = tempfile.mkdtemp(prefix="e2e-sets-")
    try:
        why = map_refused(run_in(shipped), shipped)
        if why:
            raise RuntimeError(why + "; no case runs")
        suite.run(root)
    except (subprocess.CalledProcessError, RuntimeError, OSError) as e:
        print(f"FAIL: set tests: {e}" + (f"\n{e.stderr}" if getattr(e, "stderr", None) else ""))
        suite.failed += 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(f"{suite.passed} passed, {suite.failed} failed")
    return 0 if suite.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
