#!/usr/bin/env python3
"""Drives as users have them: 4096-byte logical sectors, the kernel's view of
a new partition table, a disk in use, an MBR that changes while kelmo waits
for its answer, and a user without rights.  (A disk that another program
keeps locked is a case of the fault table, cases_faults.py.)

    python3 tests/e2e/drives_test.py [--contact C] [--bin build/linux/test-devices] [-v]

Every run goes through a device map that lists only the images and loop
devices this script made (and the test-device build never looks at the real
/dev), so no other disk can be reached; both builds must first refuse a map
that does not exist.  Every run is judged whole (harness.outcome_differences): its
outputs, the files in its working directory, and every image and loop device
the suite made, against what it held before the run.  Loop devices are
attached with losetup --find --show and detached, and file systems
unmounted, in finally blocks.  The parts that need root are skipped without
it, on a SKIP line.  The last line printed is "N passed, M failed".
"""

import argparse
import contextlib
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

from e2elib import PROMPT, banner, pattern, size_text, to_bytes  # noqa: E402
from disks import DAMAGE, KEEPS, NO_NAMES, REPLACES, disk_sig, holds, mbr_note, saved_note, sig_change, table  # noqa: E402
from harness import (LOSETUP, in_ci, loop_device, map_refused, outcome_differences, run_in,  # noqa: E402
                     snapshot, tree_files, use_contact)

SETPRIV = shutil.which("setpriv") or "/usr/bin/setpriv"


def sh(*cmd, **kw):
    return subprocess.run(list(cmd), check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kw).stdout.strip()


def saved(sec, name):
    return f"Sector #{sec} on drive 80 saved to {name} successfully (512 bytes).\n"


class Suite:
    def __init__(self, bindir, verbose):
        self.bindir = os.path.abspath(bindir)
        self.shipped = os.path.dirname(self.bindir)
        self.verbose = verbose
        self.passed = self.failed = 0
        self.root = tempfile.mkdtemp(prefix="e2e-drives-")
        os.chmod(self.root, 0o755)
        self.cwd = os.path.join(self.root, "w")
        os.mkdir(self.cwd)
        os.chmod(self.cwd, 0o777)
        self.held = contextlib.ExitStack()  # the loop devices
        self.mounts = []
        self.inputs = {}    # the files in the working directory before every run
        self.images = []    # every image and loop device the suite made, compared before and after
        self.before = {}

    # ---- fixtures

    def attach(self, image, *flags):
        dev = self.held.enter_context(loop_device(image, *flags))
        self.images.append(dev)
        return dev

    def map_to(self, line):
        """The map of one line, "DRIVE PATH"; the drive behind it is compared too."""
        path = os.path.join(self.root, "drives.map")
        with open(path, "w") as f:
            f.write(line + "\n")
        drive = os.path.join(self.root, line.split(None, 1)[1])
        if drive not in self.images:
            self.images.append(drive)
        return path

    def file(self, name, data):
        with open(os.path.join(self.cwd, name), "wb") as f:
            f.write(data)
        self.inputs[name] = data

    def cleanup(self):
        for m in reversed(self.mounts):
            subprocess.run(["umount", m], check=False)
        self.held.close()
        shutil.rmtree(self.root, ignore_errors=True)

    # ---- running and judging

    def start(self, tool, args, map_path, stdin=subprocess.PIPE, user=None, build=None):
        """The tool of the test-device build (or of build) on the map, as user."""
        self.before = {p: snapshot(p) for p in self.images}
        env = dict(os.environ, KELMO_DEVICE_MAP=map_path)
        argv = [tool] + args
        exe = os.path.join(build or self.bindir, tool)
        if user is not None:
            argv = [SETPRIV, f"--reuid={user}", f"--regid={user}", "--clear-groups", exe] + args
            exe = SETPRIV
        return subprocess.Popen(argv, executable=exe, cwd=self.cwd, env=env, stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def run(self, tool, args, map_path, stdin=b"", user=None, build=None):
        p = self.start(tool, args, map_path, user=user, build=build)
        out, err = p.communicate(stdin, timeout=120)
        return out, err, p.returncode

    def check_run(self, name, tool, got, out="", err="", status=0, files=None, device=None, want=None):
        """Whole outputs, the files the run left in the working dir, and
        every image and device: as before the run, but for device, which
        holds want from its start."""
        files = files or {}
        images = dict(self.before)
        problems = []
        if device in self.before:
            images[device] = self.before[device].with_bytes(0, want)
        elif device is not None:
            problems.append(f"{device} is no device or image of the suite's (attach, map_to)")
        problems += outcome_differences(got, out, banner(tool) + err, status, tree=self.cwd,
                          files=dict(self.inputs, **files), images=images)
        # the next run starts from the inputs alone
        for f in tree_files(self.cwd):
            if f not in self.inputs:
                os.unlink(os.path.join(self.cwd, f))
        self.report(name, problems)

    def report(self, name, problems):
        if problems:
            self.failed += 1
            print(f"FAIL drives/{name}")
            for p in problems:
                print("  " + p.replace("\n", "\n  "))
        else:
            self.passed += 1
            if self.verbose:
                print(f"ok   drives/{name}")

    # ---- the cases

    def large_sectors(self):
        """A loop device with 4096-byte logical sectors, partitioned by sfdisk on it."""
        image = os.path.join(self.root, "big.img")
        with open(image, "wb") as f:
            f.truncate(16 << 20)
        dev = self.attach(image, "--sector-size", "4096")
        sh("sfdisk", "-q", dev, input="label: dos\nstart=256, size=1024, type=83\n")
        with open(dev, "r+b") as f:
            f.seek(512)
            f.write(pattern("sector 0 beyond 512", 4096 - 512))
            f.seek(3 * 4096)
            f.write(pattern("sector 3", 4096))
            f.seek(256 * 4096)
            f.write(pattern("partition boot", 510) + b"\x55\xaa" + pattern("boot rest", 4096 - 512))
            f.flush()
            os.fsync(f.fileno())
        with open(dev, "rb") as f:
            disk = f.read(1 << 20) + f.read(4096)
        size_line = "* Drive 80 has 4096-byte sectors.\n"
        who = f"* Drive 80 is {dev} ({size_text(16 << 20)}).\n"
        m = self.map_to(f"80 {dev}")

        self.check_run("4k-bootpull-reads-partition-at-first-times-4096", "bootpull",
                   self.run("bootpull", ["1", "80", "b.sec"], m),
                   err="* Using filename 'b.sec'.\n* Using BIOS driver 80.\n* Using partition #1.\n"
                   + NO_NAMES + size_line + "Reading: sector d#256\n" + saved_note(),
                   out=saved(256, "b.sec"), files={"b.sec": disk[256 * 4096:256 * 4096 + 512]})
        self.check_run("4k-secpull-reads-n-times-4096", "secpull", self.run("secpull", ["3", "80", "s.sec"], m),
                   err="* Using filename 's.sec'.\n* Using BIOS driver 80.\n* Using sector d#3.\n" + size_line + saved_note(),
                   out=saved(3, "s.sec"), files={"s.sec": disk[3 * 4096:3 * 4096 + 512]})

        new = pattern("new boot code", 446) + disk[446:512]
        self.file("new.mbr", new)
        self.check_run("4k-write-keeps-bytes-512-to-4095", "kelmo", self.run("kelmo", ["-w", "new.mbr"], m, b"y\n"),
                   err=size_line + DAMAGE + who + KEEPS + holds("80", drive="none (zeros)")
                   + sig_change("80", disk, new) + PROMPT,
                   out="MBR from new.mbr wrote to 80 sucessfully\n",
                   device=dev, want=new + disk[512:])
        disk = new + disk[512:]

        boot = pattern("installed boot code", 512)
        self.file("boot.bin", boot)
        # sfdisk gave the disk a signature: it stays
        self.check_run("4k-install-keeps-bytes-440-to-4095", "kelmo", self.run("kelmo", ["-i", "boot.bin"], m),
                   err=size_line + who + holds() + f"* Drive 80 keeps its disk signature {disk_sig(disk)}.\n",
                   out="Bootcode (512 bytes) from boot.bin installed to 80 sucessfully [440 bytes written]\n",
                   device=dev, want=boot[:440] + disk[440:])
        disk = boot[:440] + disk[440:]

        self.check_run("4k-map-size-contradicted-by-device", "kelmo", self.run("kelmo", [], self.map_to(f"80/512 {dev}")),
                   err=NO_NAMES + f"Cannot open {dev}: the device has 4096-byte sectors, the map says 512\n"
                   "Cannot read MBR.\n",
                   status=2, device=dev, want=disk)

        # The shipped build through a map: the same listing as from a copy of the MBR in a file.
        copy = os.path.join(self.root, "copy.img")
        with open(copy, "wb") as f:
            f.write(disk[:4096])
        listing = self.run("kelmo", [], self.map_to("80/4096 copy.img"))[0]
        self.check_run("shipped-build-lists-loop-device-through-map", "kelmo",
                   self.run("kelmo", [], self.map_to(f"80 {dev}"), build=self.shipped),
                   out=listing.decode(), err=NO_NAMES + size_line + mbr_note(signature=disk_sig(disk), names=True))

    def kernel_view(self):
        """A new table reaches the kernel; a mounted partition keeps the old one."""
        image = os.path.join(self.root, "parts.img")
        with open(image, "wb") as f:
            f.truncate(16 << 20)
        dev = self.attach(image, "--partscan")
        sh("sfdisk", "-q", dev, input="label: dos\nstart=2048, size=2048, type=83\n")
        subprocess.run(["partx", "-a", dev], check=False, stderr=subprocess.DEVNULL)
        name = os.path.basename(dev)
        with open(dev, "rb") as f:
            old = f.read(512)
        new = old[:446] + table((2048, 4096, 0x83), (8192, 2048, 0x0C))
        self.file("new.mbr", new)
        m = self.map_to(f"80 {dev}")
        self.check_run("write-new-table-reaches-kernel", "kelmo", self.run("kelmo", ["-w", "new.mbr"], m, b"y\n"),
                   err=DAMAGE + f"* Drive 80 is {dev} ({size_text(16 << 20)}).\n" + REPLACES
                   + holds("80", "none (zeros)", "none (zeros)") + PROMPT,
                   out="MBR from new.mbr wrote to 80 sucessfully\n", device=dev, want=new)
        seen = {}
        for p in (1, 2):
            base = f"/sys/block/{name}/{name}p{p}"
            if os.path.exists(base):
                seen[p] = tuple(int(open(f"{base}/{k}").read()) for k in ("start", "size"))
        self.check_value("kernel-sees-new-partitions", seen, {1: (2048, 4096), 2: (8192, 2048)})

        sh("mkfs.ext2", "-q", "-F", f"{dev}p1")
        mnt = os.path.join(self.root, "mnt")
        os.mkdir(mnt)
        sh("mount", f"{dev}p1", mnt)
        self.mounts.append(mnt)
        self.file("old.mbr", old)
        # warned before the question (the disk cannot be opened exclusively)
        # and after the write (the kernel refused the new table, and its view
        # still holds the old one)
        self.check_run("write-to-disk-in-use-warns-status-0", "kelmo", self.run("kelmo", ["-w", "old.mbr"], m, b"y\n"),
                   err=DAMAGE + f"* Drive 80 is {dev} ({size_text(16 << 20)}).\n" + REPLACES
                   + holds("80", "none (zeros)", "none (zeros)") + "*Warning: Drive 80 is in use; the system will keep its old partition table until it "
                   "restarts.\n" + PROMPT
                   + "*Warning: Drive 80 is in use; the system keeps its old partition table until it restarts.\n"
                   + "*Warning: Drive 80: partition 1 is at sector 2048 with 4096 sectors, not 2048 with 2048 in "
                   "the system's view.\n*Warning: Drive 80: partition 2 is left over in the system's view.\n",
                   out="MBR from old.mbr wrote to 80 sucessfully\n", device=dev, want=old)
        # the boot sector of the mounted partition: held by the mount, refused
        # before the question
        self.file("p1.sec", bytes(512))
        self.check_run("write-boot-sector-of-mounted-partition-refused", "kelmo",
                   self.run("kelmo", ["-p", "1", "-w", "p1.sec"], m, b"y\n"), status=2,
                   err="Writing a boot sector can make partition 1 unreadable.\n"
                   f"* Drive 80 is {dev} ({size_text(16 << 20)}).\n"
                   f"* Partition 1 of drive 80: first sector 2048, 2048 sectors ({size_text(1 << 20)}).\n"
                   "* The file holds zeros, boot code none (zeros); partition 1 holds ext2, boot code none "
                   "(zeros).\n"
                   + "Partition 1 of drive 80 is in use (mounted or held); its boot sector is not written while "
                   "it is.\n", device=dev, want=old)
        sh("umount", mnt)
        self.mounts.remove(mnt)

    def peers(self):
        """The listing and bootpull against sfdisk -d, sgdisk and dd on loop
        devices that sfdisk (DOS, with logical partitions) and sgdisk (GPT)
        partitioned."""
        def boot_sectors(dev, starts):
            with open(dev, "r+b") as f:
                for n, start in starts.items():
                    f.seek(start * 512)
                    f.write(pattern(f"peer boot {n}", 510) + b"\x55\xaa")
                f.flush()
                os.fsync(f.fileno())

        def saved_as_dd(name, dev, starts):
            for n, start in starts.items():
                out, err, status = self.run("bootpull", [str(n), "80", "p.sec"], self.map_to(f"80 {dev}"))
                with open(dev, "rb") as f:
                    f.seek(start * 512)
                    want = f.read(512)
                got = open(os.path.join(self.cwd, "p.sec"), "rb").read() if status == 0 else b""
                os.unlink(os.path.join(self.cwd, "p.sec")) if status == 0 else None
                self.check_value(f"{name}-bootpull-{n}-as-dd", (status, got == want), (0, True))

        image = os.path.join(self.root, "dos.img")
        with open(image, "wb") as f:
            f.truncate(64 << 20)
        dev = self.attach(image)
        sh("sfdisk", "-q", dev, input="label: dos\nstart=2048, size=4096, type=83\n"
           "start=8192, size=100000, type=5\nstart=10240, size=2048, type=83\n"
           "start=14336, size=4096, type=7\nstart=20480, size=8192, type=82\n")
        want = []
        for line in sh("sfdisk", "-d", dev).splitlines():
            m = re.match(r"\S+?(\d+) : start=\s*(\d+), size=\s*(\d+), type=([0-9a-f]+)", line)
            if m and int(m[1]) >= 5:
                want.append((int(m[1]), int(m[2]), int(m[3]), int(m[4], 16)))
        listing = self.run("kelmo", [], self.map_to(f"80 {dev}"))[0].decode()
        got = [(int(n) + 1, int(first), int(total), int(system, 16)) for n, system, first, total in
               re.findall(r"^Partition (\d+): Active=\w+, System=\d+\((\w+)\)\n(?:.*\n){2}"
                          r"\tFirst/Total Sector: (\d+)/(\d+)", listing, re.M) if int(n) >= 4]
        self.check_value("dos-logical-listing-as-sfdisk", got, want)
        # the disk named with --disk (the shipped build opens the path as given)
        out, err, status = self.run("kelmo", ["--json", "--disk", dev], self.map_to(f"80 {dev}"),
                                    build=self.shipped)
        peer = json.loads(sh("sfdisk", "-J", dev))["partitiontable"]
        doc = json.loads(out) if status == 0 else {"drive": {}, "partitions": [], "warnings": err.decode()}
        self.check_value("dos-json-of-disk-as-sfdisk-json",
                         ([(p["number"], p["start"], p["sectors"], int(p["type"], 16), p["active"])
                           for p in doc["partitions"]], doc["drive"].get("disk_signature"),
                          doc["drive"].get("path"), doc["drive"].get("size"), doc["warnings"]),
                         ([(int(re.search(r"(\d+)$", p["node"])[1]), p["start"], p["size"], int(p["type"], 16),
                            p.get("bootable", False)) for p in peer["partitions"]],
                          f"{int(peer['id'], 16):08X}", dev, 64 << 20, []))
        starts = {n: start for n, start, _, _ in want}
        boot_sectors(dev, starts)
        saved_as_dd("dos", dev, starts)

        image = os.path.join(self.root, "gpt.img")
        with open(image, "wb") as f:
            f.truncate(32 << 20)
        dev = self.attach(image)
        sh("sgdisk", "-n", "1:2048:+1M", "-t", "1:EF00", "-n", "2:0:+4M", "-t", "2:8300",
           "-n", "4:0:+2M", "-t", "4:0700", dev)
        want = []
        for n in re.findall(r"^\s+(\d+)\s+\d+\s+\d+", sh("sgdisk", "-p", dev), re.M):
            info = sh("sgdisk", "-i", n, dev)
            field = lambda name: re.search(rf"^{name}: (\S+)", info, re.M)[1]  # noqa: E731
            want.append((int(n), field("Partition GUID code"), int(field("First sector")),
                         int(field("Last sector"))))
        out, err, _ = self.run("kelmo", [], self.map_to(f"80 {dev}"))
        got = [(int(n), kind, int(first), int(last)) for n, kind, first, last in
               re.findall(r"^GPT partition (\d+): Type=(\S+)\n(?:\[.*\n)?\tName=.*\n"
                          r"\tFirst/Last Sector: (\d+)/(\d+)", out.decode(), re.M)]
        # a plain protective MBR draws no warning
        self.check_value("gpt-listing-as-sgdisk", (got, err),
                         (want, to_bytes(banner("kelmo") + mbr_note("80", "none (zeros)"))))
        starts = {n: first for n, _, first, _ in want}
        boot_sectors(dev, starts)
        saved_as_dd("gpt", dev, starts)

    def changed_while_waiting(self):
        """The MBR changes while the question waits for its answer (fed through a FIFO)."""
        image = os.path.join(self.root, "wait.img")
        disk = pattern("waiting boot", 446) + table((64, 100, 0x83)) + bytes(7 * 512)
        with open(image, "wb") as f:
            f.write(disk)
        new = pattern("waiting new", 446) + table((1, 4, 0x83))
        self.file("new.mbr", new)
        fifo = os.path.join(self.root, "answer")
        os.mkfifo(fifo)
        writer = os.open(fifo, os.O_RDWR)
        reader = os.open(fifo, os.O_RDONLY)
        p = self.start("kelmo", ["-w", "new.mbr"], self.map_to("80 wait.img"), stdin=reader)
        os.close(reader)
        err = b""
        deadline = time.monotonic() + 60
        while not err.endswith(PROMPT.encode()) and time.monotonic() < deadline:
            if select.select([p.stderr], [], [], 1)[0]:
                chunk = os.read(p.stderr.fileno(), 4096)
                if not chunk:
                    break
                err += chunk
        changed = disk[:100] + b"\xff" + disk[101:]
        with open(image, "r+b") as f:
            f.write(changed[:512])
        os.write(writer, b"y\n")
        out, rest = p.communicate(timeout=60)
        os.close(writer)
        self.check_run("write-mbr-changed-while-waiting-writes-nothing", "kelmo", (out, err + rest, p.returncode),
                   err=DAMAGE + f"* Drive 80 is {os.path.join(self.root, 'wait.img')} (disk image, {size_text(4096)}).\n"
                   + REPLACES + holds() + sig_change("80", disk, new) + PROMPT
                   + "*Warning: The MBR of drive 80 changed while waiting for the answer; nothing written.\n",
                   status=2, device=image, want=changed)

    def vendor_escaped(self):
        """A device's vendor and model reach the terminal escaped (the
        test-device build reads them from ./sys under its working directory)."""
        image = os.path.join(self.root, "vendor.img")
        disk = pattern("vendor boot", 446) + table((64, 100, 0x83))
        with open(image, "wb") as f:
            f.write(disk + bytes(2047 * 512))
        dev = self.attach(image)
        rdev = os.stat(dev).st_rdev
        sysdir = f"sys/dev/block/{os.major(rdev)}:{os.minor(rdev)}/device"
        os.makedirs(os.path.join(self.cwd, sysdir))
        self.file(f"{sysdir}/vendor", b"ACME\x1b[2J\n")
        self.file(f"{sysdir}/model", b"\xe2\x80\xaeevil\x07\n")
        self.file("same.mbr", disk)
        self.check_run("vendor-and-model-escaped", "kelmo",
                   self.run("kelmo", ["-w", "same.mbr"], self.map_to(f"80 {dev}"), b"n\n"),
                   err=DAMAGE + f"* Drive 80 is {dev} (ACME\\x1B[2J \\xE2\\x80\\xAEevil\\x07, "
                   f"{size_text(1 << 20)}).\n" + KEEPS + holds() + PROMPT,
                   out="MBR not written\n", device=dev, want=disk)

    def without_rights(self):
        """A user without rights is told why the disk cannot be opened, and what it needs."""
        image = os.path.join(self.root, "private.img")
        with open(image, "wb") as f:
            f.write(bytes(510) + b"\x55\xaa")
        os.chmod(image, 0o600)
        self.check_run("no-rights-reason-and-hint", "kelmo",
                   self.run("kelmo", [], self.map_to("80 private.img"), user=65534),
                   err=NO_NAMES + f"Cannot open {image}: Permission denied\n"
                   "* Raw disk access needs root or membership of the 'disk' group (try sudo).\n"
                   "Cannot read MBR.\n", status=2)

    def check_value(self, name, got, want):
        self.report(name, [] if got == want else [f"got {got!r}, expected {want!r}"])

    def run_all(self, root_parts):
        parts = [self.changed_while_waiting]
        # the parts that need root, and the commands each calls
        rooted = {self.without_rights: [SETPRIV], self.large_sectors: [LOSETUP, "sfdisk"],
                  self.vendor_escaped: [LOSETUP],
                  self.kernel_view: [LOSETUP, "sfdisk", "mkfs.ext2", "mount", "umount"],
                  self.peers: [LOSETUP, "sfdisk", "sgdisk"]}
        if not root_parts:
            print(f"SKIP: {len(rooted)} parts need root (loop devices, another user): "
                  + ", ".join(p.__name__ for p in rooted))
            rooted = {}
        for part, commands in rooted.items():
            missing = [c for c in commands if not shutil.which(c)]
            if not missing:
                parts.append(part)
            elif in_ci():
                print(f"FAIL drives/{part.__name__}: {', '.join(missing)} not there (CI=true)")
                self.failed += 1
            else:
                print(f"SKIP: drives/{part.__name__}: {', '.join(missing)} not there")
        # a build that ignores the map would reach the machine's disks
        for build in (self.bindir, self.shipped):
            why = map_refused(run_in(build), build)
            if why:
                print(f"FAIL: {why}; no case runs")
                self.failed += 1
                return
        for part in parts:
            try:
                part()
            except (subprocess.CalledProcessError, OSError, RuntimeError, subprocess.TimeoutExpired) as e:
                detail = getattr(e, "stderr", "") or ""
                print(f"FAIL drives/{part.__name__}: {e} {detail}")
                self.failed += 1


def main():
    ap = argparse.ArgumentParser(description="drives as users have them")
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "..", "build", "linux", "test-devices"))
    ap.add_argument("-v", action="store_true")
    ap.add_argument("--contact", help="the build's BANNER_CONTACT (default: from its CMakeCache.txt)")
    opts = ap.parse_args()
    if (status := use_contact(opts.contact, opts.bin, "drives tests")) is not None:
        return status
    root = os.geteuid() == 0
    suite = Suite(opts.bin, opts.v)
    try:
        suite.run_all(root)
    finally:
        suite.cleanup()
    print(f"{suite.passed} passed, {suite.failed} failed")
    return 0 if suite.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
