#!/usr/bin/env python3
"""The POSIX device layer on real block devices (root only).

    python3 tests/e2e/loop_test.py [--contact C] [--bin build/linux/test-devices] [--shipped build/linux] [-v]

Attaches image files of its own to loop devices (losetup --find --show,
--read-only for the read-only checks), points ./dev/sda of a temporary tree
at the loop device (with ./sys/block/sda/device) and runs the Linux
test-device build there; then runs the shipped tools through a device map
that names only those loop devices (one of them with 4096-byte sectors,
--sector-size 4096).  Before any run, the test-device build must show that
it keeps to ./dev, the shipped tools that they keep to a map.  Every run is
judged whole (harness.judge): its outputs, the files in its working
directory, and every image file and loop device of the suite.  Detaches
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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

from e2elib import PROMPT, Image, banner, entry, golden, mbr, pattern, sector, size_text, to_bytes  # noqa: E402
from disks import (D0, NO_NAMES, disk_sig, holds, mbr_note, new_mbr, past_end, saved, saved_note,  # noqa: E402
                   sig_change)
from cases_map import FOURK  # noqa: E402
from harness import (LOSETUP, device_root_refused, judge, loop_device, map_refused, plain_run,  # noqa: E402
                     run_in, skip, skip_or_fail, tree_files, use_contact)

IMG = D0  # 200 sectors; partition 4 at sector 150 has an invalid boot mark
NEW = new_mbr("loop new mbr")
# a loop device has no vendor or model; its size
IDENTITY = f"* Drive 80 is ./dev/sda ({size_text(IMG.size)}).\n"
READ_ONLY = "writing sector 0 failed: Operation not permitted\n"
# one partition, at sector 8 of 64
STREAMS = Image.sectors(64, {0: mbr([entry(0, (0, 0, 0), 0x83, (0, 0, 0), 8, 56)], boot=pattern("streams", 446))})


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
              files=None, image=None, image_path=None, device_map=None, streams=None):
        """Run the test-device tool in cwd (./dev/sda -> dev), or with a
        device map the shipped one, and compare the whole outcome. streams:
        the shipped tool with its standard output (1) or error (2) opened on
        a path for reading and writing, as a shell's 1<> does; then no
        banner is expected."""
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
            got = plain_run([tool] + args, exe, cwd, env, to_bytes(stdin))
        files = files or {}
        if image is not None:
            # what the run must leave on the device and in the file behind it
            self.images[image_path] = self.images[dev] = image
        problems = judge(got, out, (err if streams else banner(tool) + err), status, tree=cwd, files=dict(self.inputs, **files),
                         images=self.images, skip=lambda full: full == link)
        # the next run starts from the inputs alone
        for f in tree_files(cwd):
            if f not in self.inputs and os.path.join(cwd, f) != link:
                os.unlink(os.path.join(cwd, f))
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
                       err="* Using filename 's.sec'.\n* Using BIOS driver 80.\n* Using sector d#199.\n",
                       out=saved(199, "80", "s.sec"), files={"s.sec": IMG.sector(199)},
                       image=IMG, image_path=rw_img)
            self.check("read-past-end-fails", "secpull", ["200"], rw, cwd,
                       err="* Using sector d#200.\n" + past_end("80", 200, 200) + "Cannot read sector!\n",
                       status=2,
                       image=IMG, image_path=rw_img)
            self.check("list", "kelmo", [], rw, cwd, out=golden("kelmo-list-d0.out"), image=IMG,
                       err=mbr_note(signature=disk_sig(IMG.sector(0))),
                       image_path=rw_img)
            self.check("bootpull-partition", "bootpull", ["4"], rw, cwd,
                       err="* Using partition #4.\n" + NO_NAMES + "Reading: sector d#150\n"
                       "*Warning: Boot code mark is invalid.\n"
                       "* The sector holds no known boot code.\n" + saved_note(),
                       out=saved(150, "80", "abs.sec"), files={"abs.sec": IMG.sector(150)},
                       image=IMG, image_path=rw_img)

            ro = self.attach(ro_img, IMG, read_only=True)
            self.check("read-only-device-read", "secpull", ["0"], ro, cwd,
                       err="* Using sector d#0.\n", out=saved(0, "80", "abs.sec"),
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
                       err="* Using sector d#199.\n", out=saved(199, "80", "abs.sec"),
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
                       err="* Using sector d#1.\n" + size_line, out=saved(1, "80", "abs.sec"),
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
        finally:
            self.held.close()
            shutil.rmtree(root, ignore_errors=True)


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
