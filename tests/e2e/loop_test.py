#!/usr/bin/env python3
"""The POSIX device layer on real block devices (root only).

    python3 tests/e2e/loop_test.py [--contact C] [--bin build/linux/test-devices] [--shipped build/linux] [-v]

Attaches image files of its own to loop devices (losetup --find --show,
--read-only for the read-only checks), points ./dev/sda of a temporary tree
at the loop device (with ./sys/block/sda/device) and runs the Linux
test-device build there; then runs the shipped tools through a device map
that names only those loop devices (one of them with 4096-byte sectors,
--sector-size 4096).  Then the writes onto what the system uses: an ext4
and an NTFS (ntfs-3g) partition mounted through a loop device of an image,
a table that swapped two entries while the system kept the old one, and
NTFS on 4096-byte sectors (checked with ntfsfix -n).  Before any run, the
test-device build must show that it keeps to ./dev, the shipped tools that
they keep to a map.  Every run is judged whole (harness.outcome_differences): its
outputs, the files in its working directory, and every image file and loop
device of the suite.  Unmounts every file system it mounted and detaches
every loop device it attached in a finally block.  No other device is
touched.  Not root: a visible SKIP.
The last line printed is "N passed, M failed".
"""

import argparse
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

from e2elib import PROMPT, Image, banner, entry, golden, mbr, pattern, sector, size_text, to_bytes  # noqa: E402
from disks import (D0, D0_PAST, DAMAGE, NO_NAMES, REPLACES, disk_sig, holds, mbr_note, new_mbr, past_end,  # noqa: E402
                   saved, saved_note, sig_change, table, CUT_SHORT, SAVED, SAVED_CUT, SAVED_MBR)
from cases_map import FOURK  # noqa: E402
from harness import (LOSETUP, device_root_refused, in_ci, loop_device, map_refused, outcome_differences, partition_nodes,  # noqa: E402
                     plain_run, run_in, skip, skip_or_fail, snapshot, tree_files, use_contact)

IMG = D0  # 200 sectors; partition 4 at sector 150 has an invalid boot mark
NEW = new_mbr("loop new mbr")
# a loop device has no vendor or model; its size
IDENTITY = f"* Drive 80 is ./dev/sda ({size_text(IMG.size)}).\n"
READ_ONLY = "writing sector 0 failed: Operation not permitted\n"
# one partition, at sector 8 of 64
STREAMS = Image.sectors(64, {0: mbr([entry(0, (0, 0, 0), 0x83, (0, 0, 0), 8, 56)], boot=pattern("streams", 446))})
SETPRIV = shutil.which("setpriv") or "/usr/bin/setpriv"
# what the writes onto mounted partitions call
GUARD_COMMANDS = ("sfdisk", "partx", "mkfs.ext4", "mkntfs", "ntfs-3g", "ntfsfix", "mount", "umount", SETPRIV)
# and the repairs from the copies a disk keeps
REPAIR_COMMANDS = ("sfdisk", "sgdisk", "mkntfs", "ntfs-3g", "ntfsfix", "mount", "umount")


def sh(*cmd, **kw):
    return subprocess.run(list(cmd), check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kw).stdout


def appears(node, seconds=2.0):
    """Whether the device node is there within a few seconds (udev makes it)."""
    for _ in range(int(seconds * 10)):
        if os.path.exists(node):
            return True
        time.sleep(0.1)
    return os.path.exists(node)


@contextlib.contextmanager
def mounted(node, mnt, *options):
    """The file system on node mounted on mnt, unmounted when the block ends."""
    os.makedirs(mnt, exist_ok=True)
    sh("mount", *options, node, mnt)
    try:
        yield mnt
    finally:
        subprocess.run(["umount", mnt], check=False, stderr=subprocess.DEVNULL)


def in_use(n):
    return (f"Partition {n} of drive 80 is in use (mounted or held); its boot sector is not written "
            "while it is.\n")


def before_boot_sector_write(n, first, sectors, holds_text, drive_line, write=True, size=512):
    """The lines of -p N -w (or -i) before the question."""
    return ((f"Writing a boot sector can make partition {n} unreadable.\n" if write else "") + drive_line
            + f"* Partition {n} of drive 80: first sector {first}, {sectors} sectors "
            f"({size_text(sectors * size)}).\n" + holds_text)


class Suite:
    def __init__(self, bindir, shipped, verbose):
        self.bindir = os.path.abspath(bindir)
        self.shipped = os.path.abspath(shipped)
        self.verbose = verbose
        self.passed = self.failed = 0
        self.inputs = {}  # the files in the working directory before every run
        self.images = {}  # every image file and loop device: what it holds now
        self.held = contextlib.ExitStack()

    def attach(self, path, image, read_only=False, sector_size=None):
        """A loop device over the image file at path, which holds image."""
        options = (["--read-only"] if read_only else []) + (
            ["--sector-size", str(sector_size)] if sector_size else [])
        image.write_to(path)
        dev = self.held.enter_context(loop_device(path, *options))
        self.images[path] = self.images[dev] = image
        return dev

    def input(self, cwd, name, data):
        with open(os.path.join(cwd, name), "wb") as f:
            f.write(data)
        self.inputs[name] = data

    def check(self, name, tool, args, dev, cwd, stdin="", out="", err="", status=0,
              files=None, image=None, image_path=None, device_map=None, streams=None, user=None):
        """Run the test-device tool in cwd (./dev/sda -> dev), or with a
        device map the shipped one, as root or as user, and compare the
        whole outcome. streams: the shipped tool with its standard output
        (1) or error (2) opened on a path for reading and writing, as a
        shell's 1<> does; then no banner is expected."""
        link = os.path.join(cwd, "dev", "sda")
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(dev, link)
        env = dict(os.environ)
        env.pop("KELMO_DEVICE_MAP", None)
        exe = os.path.join(self.bindir, tool)
        if device_map is not None:
            map_path = os.path.join(os.path.dirname(cwd), "loop.map")
            with open(map_path, "w") as f:
                f.write(device_map)
            env["KELMO_DEVICE_MAP"] = map_path
            exe = os.path.join(self.shipped, tool)
        if streams:
            exe = os.path.join(self.shipped, tool)
            got = run_with_streams([tool] + args, exe, cwd, env, streams)
        else:
            argv = [tool] + args
            if user is not None:
                argv = [SETPRIV, f"--reuid={user}", f"--regid={user}", "--clear-groups", exe] + args
                exe = SETPRIV
            got = plain_run(argv, exe, cwd, env, to_bytes(stdin))
        files = files or {}
        if image is not None:
            # what the run must leave on the device and in the file behind it
            self.images[image_path] = self.images[dev] = image
        problems = outcome_differences(got, out, (err if streams else banner(tool) + err), status, tree=cwd, files=dict(self.inputs, **files),
                         images=self.images, skip=lambda full: full == link)
        # the next run starts from the inputs alone
        for f in tree_files(cwd):
            if f not in self.inputs and os.path.join(cwd, f) != link:
                os.unlink(os.path.join(cwd, f))
        self.verify(name, problems)

    def verify(self, name, problems):
        if problems:
            self.failed += 1
            print(f"FAIL loop/{name}")
            for p in problems:
                print("  " + p)
        else:
            self.passed += 1
            if self.verbose:
                print(f"ok   loop/{name}")

    def run(self):
        # a build that ignores the map, or a test-device build that looks at
        # the machine's /dev, would reach the machine's disks
        why = (device_root_refused(run_in(self.bindir), self.bindir)
               or map_refused(run_in(self.shipped), self.shipped))
        if why:
            raise RuntimeError(why + "; no case runs")
        root = tempfile.mkdtemp(prefix="e2e-loop-")
        try:
            cwd = os.path.join(root, "w")
            os.makedirs(os.path.join(cwd, "sys", "block", "sda", "device"))
            os.makedirs(os.path.join(cwd, "dev"))
            rw_img = os.path.join(root, "rw.img")
            ro_img = os.path.join(root, "ro.img")
            self.input(cwd, "new.mbr", NEW)

            rw = self.attach(rw_img, IMG)
            self.check("read-last-sector", "secpull", ["199", "80", "s.sec"], rw, cwd,
                       err="* Using filename 's.sec'.\n* Using BIOS driver 80.\n* Using sector d#199.\n" + SAVED_CUT,
                       out=saved(199, "80", "s.sec"), files={"s.sec": IMG.sector(199)},
                       image=IMG, image_path=rw_img)
            self.check("read-past-end-fails", "secpull", ["200"], rw, cwd,
                       err="* Using sector d#200.\n" + past_end("80", 200, 200) + "Cannot read sector!\n",
                       status=2,
                       image=IMG, image_path=rw_img)
            self.check("list", "kelmo", [], rw, cwd, out=golden("kelmo-list-d0.out"), image=IMG,
                       err=mbr_note(signature=disk_sig(IMG.sector(0))) + D0_PAST,
                       image_path=rw_img)
            self.check("bootpull-partition", "bootpull", ["4"], rw, cwd,
                       err="* Using partition #4.\n" + NO_NAMES + "Reading: sector d#150\n"
                       "*Warning: Boot code mark is invalid.\n"
                       "* The sector holds no known boot code.\n" + saved_note(CUT_SHORT),
                       out=saved(150, "80", "abs.sec"), files={"abs.sec": IMG.sector(150)},
                       image=IMG, image_path=rw_img)

            ro = self.attach(ro_img, IMG, read_only=True)
            self.check("read-only-device-read", "secpull", ["0"], ro, cwd,
                       err="* Using sector d#0.\n" + SAVED_MBR, out=saved(0, "80", "abs.sec"),
                       files={"abs.sec": IMG.sector(0)}, image=IMG, image_path=ro_img)
            self.check("write-to-read-only-device-fails", "kelmo", ["-w", "new.mbr"], ro, cwd,
                       stdin="y\n", status=2,
                       err="Writing MBR can damage your partition table.\n" + IDENTITY
                       + "* This replaces the partition table of drive 80.\n" + holds() + sig_change("80", IMG.sector(0), NEW)
                       + PROMPT + "Drive 80: " + READ_ONLY + "Cannot write MBR\n", image=IMG, image_path=ro_img)
            self.check("install-to-read-only-device-fails", "kelmo", ["-i", "new.mbr"], ro, cwd,
                       status=2, err=IDENTITY + holds() + "* Drive 80 keeps its disk signature 7185E8D6.\n"
                       + "Drive 80: " + READ_ONLY + "Cannot install bootcode\n", image=IMG, image_path=ro_img)

            # the shipped tools through a map that names the loop devices
            self.check("map-read", "secpull", ["199"], rw, cwd, device_map=f"80 {rw}\n",
                       err="* Using sector d#199.\n" + SAVED_CUT, out=saved(199, "80", "abs.sec"),
                       files={"abs.sec": IMG.sector(199)}, image=IMG, image_path=rw_img)
            self.check("map-read-only-device-write-fails", "kelmo", ["-w", "new.mbr", "81"], ro, cwd,
                       device_map=f"81 {ro}\n", stdin="y\n", status=2,
                       err="* Using BIOS driver 81.\nWriting MBR can damage your partition table.\n"
                       + f"* Drive 81 is {ro} ({size_text(IMG.size)}).\n"
                       + "* This replaces the partition table of drive 81.\n" + holds("81")
                       + sig_change("81", IMG.sector(0), NEW) + PROMPT + "Drive 81: " + READ_ONLY
                       + "Cannot write MBR\n", image=IMG, image_path=ro_img)

            # 4096-byte logical sectors: sector N starts at N x 4096, -w keeps
            # bytes 512 to 4095 of sector 0
            k4_img = os.path.join(root, "4k.img")
            k4 = self.attach(k4_img, FOURK, sector_size=4096)
            size_line = "* Drive 80 has 4096-byte sectors.\n"
            self.check("map-4096-read", "secpull", ["1"], k4, cwd, device_map=f"80 {k4}\n",
                       err="* Using sector d#1.\n" + size_line + SAVED, out=saved(1, "80", "abs.sec"),
                       files={"abs.sec": FOURK.read(4096, 512)}, image=FOURK, image_path=k4_img)
            self.check("map-4096-bootpull", "bootpull", ["1"], k4, cwd, device_map=f"80/4096 {k4}\n",
                       err="* Using partition #1.\n" + NO_NAMES + size_line + "Reading: sector d#63\n" + saved_note(),
                       out=saved(63, "80", "abs.sec"), files={"abs.sec": FOURK.read(63 * 4096, 512)},
                       image=FOURK, image_path=k4_img)
            self.check("map-size-contradicted", "secpull", ["1"], k4, cwd, device_map=f"80/512 {k4}\n",
                       err="* Using sector d#1.\n"
                       + f"Cannot open {k4}: the device has 4096-byte sectors, the map says 512\n"
                       + "Cannot read sector!\n", status=2, image=FOURK, image_path=k4_img)
            self.check("map-4096-write-keeps-rest-of-sector", "kelmo", ["-w", "new.mbr"], k4, cwd,
                       device_map=f"80 {k4}\n", stdin="y\n",
                       err=size_line + "Writing MBR can damage your partition table.\n"
                       + f"* Drive 80 is {k4} ({size_text(FOURK.size)}).\n"
                       + "* This replaces the partition table of drive 80.\n" + holds()
                       + sig_change("80", FOURK.read(0, 512), NEW) + PROMPT,
                       out="MBR from new.mbr wrote to 80 sucessfully\n",
                       image=FOURK.with_bytes(0, NEW), image_path=k4_img)

            # a standard stream on the disk: the image itself, a loop device
            # over it, a partition of that loop device; nothing goes there
            on_img = os.path.join(root, "streams.img")
            on_dev = self.attach(on_img, STREAMS)
            subprocess.run(["partx", "--add", on_dev], check=True)
            part = on_dev + "p1"
            dry = ["-n", "-w", "new.mbr"]
            for what, args, path in (("image", ["--disk", on_img], on_img),
                                     ("loop-device", ["--disk", on_img], on_dev),
                                     ("loop-partition", ["--disk", on_img], part),
                                     ("disk-of-the-partition", ["--disk", part], on_dev)):
                self.check(f"standard-output-on-the-{what}", "kelmo", args + dry, on_dev, cwd,
                           streams={1: path}, status=2,
                           err="kelmo: standard output is drive 80's disk; nothing was done\n")
            self.check("standard-error-on-the-loop-device", "bootpull", ["--disk", on_dev, "1"], on_dev, cwd,
                       streams={2: on_dev}, status=2,
                       out="bootpull: standard error is drive 80's disk; nothing was done\n")
            for name, commands, suite in (("guarded-writes", GUARD_COMMANDS, self.guarded_writes),
                                          ("repairs", REPAIR_COMMANDS, self.repairs)):
                missing = [c for c in commands if not shutil.which(c)]
                if not missing:
                    suite(root, cwd)
                elif in_ci():
                    print(f"FAIL loop/{name}: {', '.join(missing)} not there (CI=true)")
                    self.failed += 1
                else:
                    print(f"SKIP: loop/{name}: {', '.join(missing)} not there")
        finally:
            self.held.close()
            shutil.rmtree(root, ignore_errors=True)

    def guarded_writes(self, root, cwd):
        """Writes onto what the system uses, found by range: an ext4 and an
        NTFS partition mounted through a loop device of the image, refused
        under --disk IMAGE before the question and in a dry run; the
        partitions of a table that swapped two entries while the system
        kept the old one; and -p N -i on 4096-byte sectors, which keeps
        NTFS's backup boot sector its copy."""
        img = os.path.join(root, "busy.img")
        with open(img, "wb") as f:
            f.truncate(16 << 20)
        sh("sfdisk", "-q", img, input="label: dos\nstart=2048, size=8192, type=83\n"
           "start=10240, size=16384, type=7\n")
        dev = self.held.enter_context(loop_device(img, "--partscan"))
        ext4, ntfs = partition_nodes(dev, (1, 2))
        sh("mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", ext4)
        sh("mkntfs", "-Q", "-F", "-q", "-p", "10240", ntfs)
        self.held.enter_context(mounted(ext4, os.path.join(root, "ext4"), "-o", "noatime"))
        ntfs_mount = self.held.enter_context(mounted(ntfs, os.path.join(root, "ntfs"), "-t", "ntfs-3g"))
        sh("sync")
        busy = snapshot(img)
        self.input(cwd, "ext4.sec", busy.read(2048 * 512, 512))
        self.input(cwd, "ntfs.sec", busy.read(10240 * 512, 512))
        image = f"* Drive 80 is ../busy.img (disk image, {size_text(16 << 20)}).\n"
        ext4_holds = ("* The file holds zeros, boot code none (zeros); partition {} holds ext4, boot code none "
                      "(zeros).\n")
        ntfs_holds = ("* The file holds NTFS, boot code the non-bootable placeholder of mkntfs; partition 2 holds "
                      "NTFS, boot code the non-bootable placeholder of mkntfs.\n")
        ntfs_copy = ("* Partition 2 keeps a backup copy of its boot sector at its sector 16383; the copy is left as it "
                     "is (it is the same as the file).\n")
        disk = ["--disk", "../busy.img"]
        # the system sees the partitions through the loop device, not through the image
        self.check("image-ext4-mounted-through-loop-refused", "kelmo", disk + ["-p", "1", "-w", "ext4.sec"], dev,
                   cwd, stdin="y\n", status=2, image=busy, image_path=img,
                   err=before_boot_sector_write(1, 2048, 8192, ext4_holds.format(1), image) + in_use(1))
        self.check("image-ntfs-mounted-dry-run-refused", "kelmo", disk + ["-p", "2", "-n", "-w", "ntfs.sec"], dev,
                   cwd, status=2, image=busy, image_path=img,
                   err=before_boot_sector_write(2, 10240, 16384, ntfs_holds, image)
                   + ntfs_copy + in_use(2))
        self.check("image-ntfs-mounted-install-refused", "kelmo", disk + ["-p", "2", "-i", "ntfs.sec"], dev,
                   cwd, status=2, image=busy, image_path=img,
                   err=before_boot_sector_write(2, 10240, 16384, ntfs_holds, image, write=False) + in_use(2))
        # a user who may read the image but not open its loop device cannot tell
        os.chmod(root, 0o755)
        os.chmod(cwd, 0o755)
        self.check("image-loop-device-not-probed-refused", "kelmo", disk + ["-p", "1", "-n", "-w", "ext4.sec"], dev,
                   cwd, status=2, image=busy, image_path=img, user=65534,
                   err=before_boot_sector_write(1, 2048, 8192, ext4_holds.format(1), image)
                   + f"Partition 1 of drive 80 is not written: cannot tell whether {ext4} is in use (Permission "
                   "denied).\n")
        swapped = busy.read(0, 446) + table((10240, 16384, 7), (2048, 8192, 0x83))
        self.input(cwd, "swapped.mbr", swapped)
        self.check("image-mbr-write-warns-in-use", "kelmo", disk + ["-w", "swapped.mbr"], dev, cwd, stdin="n\n",
                   err=DAMAGE + image + REPLACES + holds("80", "none (zeros)", "none (zeros)")
                   + "*Warning: Drive 80 is in use; the system will keep its old partition table until it "
                   "restarts.\n" + PROMPT, out="MBR not written\n", image=busy, image_path=img)

        # NTFS mounted through a loop device over its bytes alone: the
        # device's offset and size limit say what it sees
        sh("umount", ntfs_mount)
        window = self.held.enter_context(loop_device(img, "--offset", str(10240 * 512), "--sizelimit",
                                                     str(16384 * 512)))
        ntfs_mount = self.held.enter_context(mounted(window, os.path.join(root, "window"), "-t", "ntfs-3g"))
        sh("sync")
        busy = snapshot(img)
        self.check("image-ntfs-mounted-through-offset-loop-refused", "kelmo",
                   disk + ["-p", "2", "-n", "-w", "ntfs.sec"], dev, cwd, status=2, image=busy, image_path=img,
                   err=before_boot_sector_write(2, 10240, 16384, ntfs_holds, image)
                   + ntfs_copy + in_use(2))

        # The table with entries 1 and 2 swapped, while the system keeps the
        # old one: partition 2 of the new table is the mounted partition 1.
        sh("umount", ntfs_mount)
        sh("sync")
        busy = snapshot(img)
        loop = f"* Drive 80 is {dev} ({size_text(16 << 20)}).\n"
        on_loop = f"80 {dev}\n"
        self.check("loop-swapped-table-system-keeps-old", "kelmo", ["-w", "swapped.mbr", "--yes"], dev, cwd,
                   device_map=on_loop, image=busy.with_bytes(0, swapped), image_path=img,
                   err=DAMAGE + loop + REPLACES + holds("80", "none (zeros)", "none (zeros)")
                   + "*Warning: Drive 80 is in use; the system will keep its old partition table until it "
                   "restarts.\n* Answered yes (--yes).\n"
                   "*Warning: Drive 80 is in use; the system keeps its old partition table until it restarts.\n"
                   "*Warning: Drive 80: partition 1 is at sector 2048 with 8192 sectors, not 10240 with 16384 in "
                   "the system's view.\n*Warning: Drive 80: partition 2 is at sector 10240 with 16384 sectors, "
                   "not 2048 with 8192 in the system's view.\n",
                   out="MBR from swapped.mbr wrote to 80 sucessfully\n")
        busy = busy.with_bytes(0, swapped)
        self.check("loop-swapped-table-partition-2-refused-by-range", "kelmo", ["-p", "2", "-w", "ext4.sec"], dev,
                   cwd, device_map=on_loop, stdin="y\n", status=2, image=busy, image_path=img,
                   err=before_boot_sector_write(2, 2048, 8192, ext4_holds.format(2), loop) + in_use(2))

        # NTFS on 4096-byte sectors: -p 1 -i writes its backup boot sector too
        k4_img = os.path.join(root, "ntfs4k.img")
        with open(k4_img, "wb") as f:
            f.truncate(16 << 20)
        k4 = self.held.enter_context(loop_device(k4_img, "--sector-size", "4096", "--partscan"))
        sh("sfdisk", "-q", k4, input="label: dos\nstart=256, size=2048, type=7\n")
        (volume,) = partition_nodes(k4, (1,))
        sh("mkntfs", "-Q", "-F", "-q", "-p", "256", volume)
        sh("sync")
        before = snapshot(k4_img)
        primary = before.read(256 * 4096, 512)
        total = int.from_bytes(primary[40:48], "little")
        code = primary[:84] + pattern("ntfs 4k boot code", 426) + primary[510:]
        self.input(cwd, "code.sec", code)
        self.check("4096-ntfs-install-writes-its-backup-copy", "kelmo", ["-p", "1", "-i", "code.sec"], k4, cwd,
                   device_map=f"80 {k4}\n", image_path=k4_img,
                   image=before.with_bytes(256 * 4096, code).with_bytes((256 + total) * 4096, code),
                   err="* Drive 80 has 4096-byte sectors.\n"
                   + before_boot_sector_write(1, 256, 2048, "* The file holds NTFS, boot code unknown boot code; "
                                              "partition 1 holds NTFS, boot code the non-bootable placeholder of "
                                              "mkntfs.\n", f"* Drive 80 is {k4} ({size_text(16 << 20)}).\n",
                                              write=False, size=4096)
                   + "* Partition 1 now holds NTFS, boot code unknown boot code.\n",
                   out="Bootcode from code.sec installed to partition 1 of drive 80 successfully [431 bytes of boot "
                   "code written, the BPB kept]\n")
        fix = subprocess.run(["ntfsfix", "-n", volume], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.verify("4096-ntfs-install-ntfsfix-clean",
                    [] if fix.returncode == 0 and "BAD" not in fix.stdout else [f"ntfsfix -n: {fix.stdout}"])

    def repairs(self, root, cwd):
        """The repairs on what the system sees: an NTFS whose copy differs,
        mounted through a loop device of its image, refused before the
        question and in a dry run; and a GPT whose primary half was zeroed,
        so that the system sees no partition of its loop device, rebuilt
        from its backup: the system reads the table again and shows them."""
        img = os.path.join(root, "copy.img")
        with open(img, "wb") as f:
            f.truncate(16 << 20)
        sh("sfdisk", "-q", img, input="label: dos\nstart=2048, size=16384, type=7\n")
        dev = self.held.enter_context(loop_device(img, "--partscan"))
        (ntfs,) = partition_nodes(dev, (1,))
        sh("mkntfs", "-Q", "-F", "-q", "-p", "2048", ntfs)
        # the copy in the partition's last sector no longer the boot sector's
        with open(ntfs, "r+b") as f:
            f.seek(16383 * 512 + 100)
            f.write(b"stale copy")
        mount = self.held.enter_context(mounted(ntfs, os.path.join(root, "copy"), "-t", "ntfs-3g"))
        sh("sync")
        busy = snapshot(img)
        holds = "NTFS, boot code the non-bootable placeholder of mkntfs"
        before = (f"* Drive 80 is ../copy.img (disk image, {size_text(16 << 20)}).\n"
                  f"* Partition 1 of drive 80: first sector 2048, 16384 sectors ({size_text(16384 * 512)}).\n"
                  f"* The backup copy at sector 16383 of the partition holds {holds}; the boot sector holds "
                  f"{holds}.\n*Warning: The backup copy of partition 1 is a valid NTFS; the boot sector replaces "
                  "it.\nWriting a boot sector can make partition 1 unreadable.\n")
        refused = in_use(1) + "Partition 1 of drive 80: it is in use; nothing was written.\n"
        for name, args in (("to-copy", ["--yes"]), ("to-copy-dry-run", ["-n"])):
            self.check(f"repairs-mounted-{name}-refused", "kelmo", ["--disk", "../copy.img", "-p", "1", "--to-copy"]
                       + args, dev, cwd, status=2, image=busy, image_path=img, err=before + refused)
        sh("umount", mount)

        gpt_img = os.path.join(root, "gpt.img")
        with open(gpt_img, "wb") as f:
            f.truncate(8 << 20)
        sh("sgdisk", "-n", "1:2048:4095", "-t", "1:EF00", "-n", "2:4096:0", "-t", "2:8300", gpt_img)
        whole = snapshot(gpt_img)
        with open(gpt_img, "r+b") as f:
            f.seek(512)
            f.write(bytes(33 * 512))
        gpt = self.held.enter_context(loop_device(gpt_img, "--partscan"))
        seen_before = appears(gpt + "p1")
        last = (8 << 20) // 512 - 1
        self.check("repairs-gpt-from-backup-read-again", "kelmo", ["--gpt-from-backup", "--yes"], gpt, cwd,
                   device_map=f"80 {gpt}\n", image=whole, image_path=gpt_img,
                   err="*Warning: The primary GPT of drive 80 is damaged (its header is missing); the partitions "
                   f"are read from the backup at sector {last}: kelmo --gpt-from-backup rebuilds it.\n"
                   f"* Drive 80 is {gpt} ({size_text(8 << 20)}).\n"
                   "* The primary GPT of drive 80 is damaged (its header is missing); the backup at sector "
                   f"{last} is valid, with 2 partitions.\n"
                   "* The new primary GPT takes sectors 1 to 33, its header at sector 1.\n"
                   "Writing a GUID partition table can make drive 80's partitions unreadable.\n"
                   "* Answered yes (--yes).\n",
                   out="The primary GPT of drive 80 was rebuilt from its backup successfully\n")
        # the system's own reading of the table, not partx's
        shown = [appears(gpt + "p1"), appears(gpt + "p2")]
        self.verify("repairs-gpt-partitions-shown-after-the-rebuild",
                    [] if not seen_before and shown == [True, True]
                    else [f"p1 shown before the rebuild: {seen_before}; p1 and p2 after: {shown}"])


def run_with_streams(argv, exe, cwd, env, streams):
    """A run whose standard output or error (the keys of streams) is opened
    on a path for reading and writing; the other one is a pipe."""
    opened = {fd: os.open(path, os.O_RDWR) for fd, path in streams.items()}
    try:
        p = subprocess.run(argv, executable=exe, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                           stdout=opened.get(1, subprocess.PIPE), stderr=opened.get(2, subprocess.PIPE),
                           timeout=120)
    finally:
        for fd in opened.values():
            os.close(fd)
    return p.stdout or b"", p.stderr or b"", p.returncode


def main():
    ap = argparse.ArgumentParser(description="loop-device tests (root)")
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "..", "build", "linux", "test-devices"))
    ap.add_argument("--shipped", help="directory of the shipped tools (default: the parent of --bin)")
    ap.add_argument("-v", action="store_true")
    ap.add_argument("--contact", help="the build's BANNER_CONTACT (default: from its CMakeCache.txt)")
    opts = ap.parse_args()
    if (status := use_contact(opts.contact, opts.bin, "loop-device tests")) is not None:
        return status

    if os.geteuid() != 0:
        return skip("loop-device tests", "not root")
    if not os.access(LOSETUP, os.X_OK):
        return skip_or_fail("loop-device tests", "losetup not found")
    missing = [t for t in ("secpull", "bootpull", "kelmo") if not os.access(os.path.join(opts.bin, t), os.X_OK)]
    if missing:
        return skip_or_fail("loop-device tests", "missing binaries in " + opts.bin + ": " + ", ".join(missing))

    shipped = opts.shipped or os.path.dirname(os.path.abspath(opts.bin))
    suite = Suite(opts.bin, shipped, opts.v)
    try:
        suite.run()
    except (subprocess.CalledProcessError, RuntimeError, OSError) as e:
        print(f"FAIL: loop-device tests: {e}")
        suite.failed += 1
    print(f"{suite.passed} passed, {suite.failed} failed")
    return 0 if suite.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
