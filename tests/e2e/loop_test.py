#!/usr/bin/env python3
"""The POSIX device layer on real block devices (root only).

    python3 tests/e2e/loop_test.py [--contact C] [--bin build/linux/test-devices] [--shipped build/linux] [-v]

Attaches image files of its own to loop devices (losetup --find --show,
--read-only for the read-only checks), points ./dev/sda of a temporary tree
at the loop device (with ./sys/block/sda/device) and runs the Linux
test-device build there; then runs the shipped tools through a device map
that names only those loop devices (one of them with 4096-byte sectors,
--sector-size 4096).  Detaches every loop device it attached in a finally
block.  No other device is touched.  Not root: a visible SKIP.
The last line printed is "N passed, M failed".
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

from e2elib import PROMPT, banner, golden, sector, size_text, to_bytes  # noqa: E402
from disks import D0, new_mbr, past_end, saved, sig_change  # noqa: E402
from cases_map import FOURK  # noqa: E402
from faults import attach_loop  # noqa: E402
from run import (MAP_PROBES, NO_MAP, use_contact, bytes_diff, keeps_to_map, skip_or_fail,  # noqa: E402
                 text_diff)

LOSETUP = shutil.which("losetup") or "/sbin/losetup"

IMG = D0  # 200 sectors; partition 4 at sector 150 has an invalid boot mark
NEW = new_mbr("loop new mbr")
# a loop device has no vendor or model; its size
IDENTITY = f"* Drive 80 is ./dev/sda ({size_text(IMG.size)}).\n"
READ_ONLY = "writing sector 0 failed: Operation not permitted\n"


def attach(path, read_only, sector_size=None):
    flags = (["--read-only"] if read_only else []) + (["--sector-size", str(sector_size)] if sector_size else [])
    return attach_loop(path, *flags)


def detach(dev):
    subprocess.run([LOSETUP, "--detach", dev], check=False)


class Suite:
    def __init__(self, bindir, shipped, verbose):
        self.bindir = os.path.abspath(bindir)
        self.shipped = os.path.abspath(shipped)
        self.verbose = verbose
        self.passed = self.failed = 0

    def check(self, name, tool, args, dev, cwd, stdin="", out="", err="", status=0,
              files=None, image=None, image_path=None, device_map=None):
        """Run the test-device tool in cwd (./dev/sda -> dev), or with a
        device map the shipped one, and compare the whole outcome."""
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
        before = set(os.listdir(cwd))
        r = subprocess.run([tool] + args, executable=exe, cwd=cwd, env=env,
                           input=to_bytes(stdin), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=120)
        problems = []
        want_err = to_bytes(banner(tool) + err)
        if r.returncode != status:
            problems.append(f"exit status {r.returncode}, expected {status}")
        if r.stdout != to_bytes(out):
            problems.append("stdout differs:\n" + text_diff(to_bytes(out), r.stdout))
        if r.stderr != want_err:
            problems.append("stderr differs:\n" + text_diff(want_err, r.stderr))
        files = files or {}
        after = set(os.listdir(cwd))
        for f in sorted(after - before - set(files)):
            problems.append(f"unexpected file {f}")
        for f, content in files.items():
            p = os.path.join(cwd, f)
            if not os.path.exists(p):
                problems.append(f"missing file {f}")
                continue
            with open(p, "rb") as fh:
                got = fh.read()
            if got != content:
                problems.append(f"file {f} differs:\n" + bytes_diff(content, got))
            os.unlink(p)
        if image is not None:
            why = image.compare_file(image_path)
            if why:
                problems.append("backing image differs: " + why)
            with open(dev, "rb") as fh:
                got = fh.read(image.size)
            if got != image.read(0, image.size):
                problems.append("loop device content differs:\n" + bytes_diff(image.read(0, image.size), got))
        if problems:
            self.failed += 1
            print(f"FAIL loop/{name}")
            for p in problems:
                print("  " + p)
        else:
            self.passed += 1
            if self.verbose:
                print(f"ok   loop/{name}")

    def map_refused(self, cwd):
        """Why the shipped tools cannot be trusted to keep to a map (they
        would reach the machine's disks), or None."""
        env = dict(os.environ, KELMO_DEVICE_MAP=NO_MAP)
        for tool, args in MAP_PROBES:
            r = subprocess.run([tool] + args, executable=os.path.join(self.shipped, tool), cwd=cwd, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=120)
            if not keeps_to_map(r.returncode, r.stderr):
                return f"{os.path.join(self.shipped, tool)} does not keep to KELMO_DEVICE_MAP"
        return None

    def run(self):
        root = tempfile.mkdtemp(prefix="e2e-loop-")
        attached = []
        try:
            cwd = os.path.join(root, "w")
            os.makedirs(os.path.join(cwd, "sys", "block", "sda", "device"))
            os.makedirs(os.path.join(cwd, "dev"))
            rw_img = os.path.join(root, "rw.img")
            ro_img = os.path.join(root, "ro.img")
            IMG.write_to(rw_img)
            IMG.write_to(ro_img)
            with open(os.path.join(cwd, "new.mbr"), "wb") as f:
                f.write(NEW)

            rw = attach(rw_img, read_only=False)
            attached.append(rw)
            self.check("read-last-sector", "secpull", ["199", "80", "s.sec"], rw, cwd,
                       err="* Using filename 's.sec'.\n* Using BIOS driver 80.\n* Using sector d#199.\n",
                       out=saved(199, "80", "s.sec"), files={"s.sec": IMG.sector(199)},
                       image=IMG, image_path=rw_img)
            self.check("read-past-end-fails", "secpull", ["200"], rw, cwd,
                       err="* Using sector d#200.\n" + past_end("80", 200, 200) + "Cannot read sector!\n",
                       status=2,
                       image=IMG, image_path=rw_img)
            self.check("list", "kelmo", [], rw, cwd, out=golden("kelmo-list-d0.out"), image=IMG,
                       image_path=rw_img)
            self.check("bootpull-partition", "bootpull", ["4"], rw, cwd,
                       err="* Using partition #4.\nReading: sector d#150\n*Warning: Boot code mark is invalid.\n",
                       out=saved(150, "80", "abs.sec"), files={"abs.sec": IMG.sector(150)},
                       image=IMG, image_path=rw_img)

            ro = attach(ro_img, read_only=True)
            attached.append(ro)
            self.check("read-only-device-read", "secpull", ["0"], ro, cwd,
                       err="* Using sector d#0.\n", out=saved(0, "80", "abs.sec"),
                       files={"abs.sec": IMG.sector(0)}, image=IMG, image_path=ro_img)
            self.check("write-to-read-only-device-fails", "kelmo", ["-w", "new.mbr"], ro, cwd,
                       stdin="y\n", status=2,
                       err="Writing MBR can damage your partition table.\n" + IDENTITY
                       + "* This replaces the partition table of drive 80.\n" + sig_change("80", IMG.sector(0), NEW)
                       + PROMPT + "Drive 80: " + READ_ONLY + "Cannot write MBR\n", image=IMG, image_path=ro_img)
            self.check("install-to-read-only-device-fails", "kelmo", ["-i", "new.mbr"], ro, cwd,
                       status=2, err=IDENTITY + "* Drive 80 keeps its disk signature 7185E8D6.\n"
                       + "Drive 80: " + READ_ONLY + "Cannot install bootcode\n", image=IMG, image_path=ro_img)

            # the shipped tools through a map that names the loop devices
            why = self.map_refused(cwd)
            if why:
                raise RuntimeError(why)
            self.check("map-read", "secpull", ["199"], rw, cwd, device_map=f"80 {rw}\n",
                       err="* Using sector d#199.\n", out=saved(199, "80", "abs.sec"),
                       files={"abs.sec": IMG.sector(199)}, image=IMG, image_path=rw_img)
            self.check("map-read-only-device-write-fails", "kelmo", ["-w", "new.mbr", "81"], ro, cwd,
                       device_map=f"81 {ro}\n", stdin="y\n", status=2,
                       err="* Using BIOS driver 81.\nWriting MBR can damage your partition table.\n"
                       + f"* Drive 81 is {ro} ({size_text(IMG.size)}).\n"
                       + "* This replaces the partition table of drive 81.\n"
                       + sig_change("81", IMG.sector(0), NEW) + PROMPT + "Drive 81: " + READ_ONLY
                       + "Cannot write MBR\n", image=IMG, image_path=ro_img)

            # 4096-byte logical sectors: sector N starts at N x 4096, -w keeps
            # bytes 512 to 4095 of sector 0
            k4_img = os.path.join(root, "4k.img")
            FOURK.write_to(k4_img)
            k4 = attach(k4_img, read_only=False, sector_size=4096)
            attached.append(k4)
            size_line = "* Drive 80 has 4096-byte sectors.\n"
            self.check("map-4096-read", "secpull", ["1"], k4, cwd, device_map=f"80 {k4}\n",
                       err="* Using sector d#1.\n" + size_line, out=saved(1, "80", "abs.sec"),
                       files={"abs.sec": FOURK.read(4096, 512)}, image=FOURK, image_path=k4_img)
            self.check("map-4096-bootpull", "bootpull", ["1"], k4, cwd, device_map=f"80/4096 {k4}\n",
                       err="* Using partition #1.\n" + size_line + "Reading: sector d#63\n",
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
                       + "* This replaces the partition table of drive 80.\n"
                       + sig_change("80", FOURK.read(0, 512), NEW) + PROMPT,
                       out="MBR from new.mbr wrote to 80 sucessfully\n",
                       image=FOURK.with_bytes(0, NEW), image_path=k4_img)
        finally:
            for dev in reversed(attached):
                detach(dev)
            shutil.rmtree(root, ignore_errors=True)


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
        print("SKIP: loop-device tests (not root)")
        print("0 passed, 0 failed")
        return 0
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
