#!/usr/bin/env python3
"""The POSIX device layer on real block devices (root only).

    python3 tests/e2e/loop_test.py [--bin build/linux/test-devices] [-v]

Attaches image files of its own to loop devices (losetup --find --show,
--read-only for the read-only checks), points ./dev/sda of a temporary tree
at the loop device (with ./sys/block/sda/device), runs the Linux
test-device build there and detaches every loop device it attached in a
finally block.  No other device is touched.  Not root: a visible SKIP.
The last line printed is "N passed, M failed".
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

from e2elib import BANNER, PROMPT, Image, entry, mbr, pattern, sector, to_bytes  # noqa: E402
from disks import listing, saved  # noqa: E402
from run import text_diff, bytes_diff, skip_or_fail  # noqa: E402

LOSETUP = shutil.which("losetup") or "/sbin/losetup"

IMG_MBR = mbr([entry(0x80, (1, 1, 0), 0x06, (2, 2, 2), 3, 5)], boot=pattern("loop boot", 446))
IMG = Image.sectors(8, {0: IMG_MBR, **{n: sector(f"loop s{n}", None, None) for n in range(1, 8)},
                        3: sector("loop boot sector", 0x55, 0x00)})
NEW = sector("loop new mbr")


def attach(path, read_only):
    cmd = [LOSETUP, "--find", "--show"] + (["--read-only"] if read_only else []) + [path]
    dev = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True).stdout.strip()
    if not re.fullmatch(r"/dev/loop\d+", dev):
        raise RuntimeError(f"losetup gave {dev!r}")
    return dev


def detach(dev):
    subprocess.run([LOSETUP, "--detach", dev], check=False)


class Suite:
    def __init__(self, bindir, verbose):
        self.bindir = os.path.abspath(bindir)
        self.verbose = verbose
        self.passed = self.failed = 0

    def check(self, name, tool, args, dev, cwd, stdin="", out="", err="", status=0,
              files=None, image=None, image_path=None):
        """Run tool in cwd (./dev/sda -> dev) and compare the whole outcome."""
        link = os.path.join(cwd, "dev", "sda")
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(dev, link)
        before = set(os.listdir(cwd))
        r = subprocess.run([tool] + args, executable=os.path.join(self.bindir, tool), cwd=cwd,
                           input=to_bytes(stdin), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=120)
        problems = []
        want_err = to_bytes(BANNER[tool]) + to_bytes(err)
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
            self.check("read-last-sector", "secpull", ["7", "80", "s7.sec"], rw, cwd,
                       err="* Using filename 's7.sec'.\n* Using BIOS driver 80.\n* Using sector d#7.\n",
                       out=saved(7, "80", "s7.sec"), files={"s7.sec": IMG.sector(7)},
                       image=IMG, image_path=rw_img)
            self.check("read-past-end-fails", "secpull", ["8"], rw, cwd,
                       err="* Using sector d#8.\nCannot read sector!\n", status=2,
                       image=IMG, image_path=rw_img)
            self.check("list", "kelmo", [], rw, cwd, out=listing(IMG_MBR), image=IMG, image_path=rw_img)
            self.check("bootpull-partition", "bootpull", ["1"], rw, cwd,
                       err="* Using partition #1.\nReading: sector d#3\n*Warning: Boot code mark is invalid.\n",
                       out=saved(3, "80", "abs.sec"), files={"abs.sec": IMG.sector(3)},
                       image=IMG, image_path=rw_img)

            ro = attach(ro_img, read_only=True)
            attached.append(ro)
            self.check("read-only-device-read", "secpull", ["0"], ro, cwd,
                       err="* Using sector d#0.\n", out=saved(0, "80", "abs.sec"),
                       files={"abs.sec": IMG.sector(0)}, image=IMG, image_path=ro_img)
            self.check("write-to-read-only-device-fails", "kelmo", ["-w", "new.mbr"], ro, cwd,
                       stdin="y\n", status=2,
                       err="Writing MBR can damage your partition table.\n"
                       "* Drive 80 is ./dev/sda (0.0 GB).\n* This replaces the partition table of drive 80.\n"
                       + PROMPT + "Cannot write MBR\n",
                       image=IMG, image_path=ro_img)
            self.check("install-to-read-only-device-fails", "kelmo", ["-i", "new.mbr"], ro, cwd,
                       status=2, err="* Drive 80 is ./dev/sda (0.0 GB).\nCannot install bootcode\n",
                       image=IMG, image_path=ro_img)
        finally:
            for dev in reversed(attached):
                detach(dev)
            shutil.rmtree(root, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description="loop-device tests (root)")
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "..", "build", "linux", "test-devices"))
    ap.add_argument("-v", action="store_true")
    opts = ap.parse_args()

    if os.geteuid() != 0:
        print("SKIP: loop-device tests (not root)")
        print("0 passed, 0 failed")
        return 0
    if not os.access(LOSETUP, os.X_OK):
        return skip_or_fail("loop-device tests", "losetup not found")
    missing = [t for t in ("secpull", "bootpull", "kelmo") if not os.access(os.path.join(opts.bin, t), os.X_OK)]
    if missing:
        return skip_or_fail("loop-device tests", "missing binaries in " + opts.bin + ": " + ", ".join(missing))

    suite = Suite(opts.bin, opts.v)
    try:
        suite.run()
    except (subprocess.CalledProcessError, RuntimeError, OSError) as e:
        print(f"FAIL: loop-device tests: {e}")
        suite.failed += 1
    print(f"{suite.passed} passed, {suite.failed} failed")
    return 0 if suite.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
