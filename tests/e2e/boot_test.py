#!/usr/bin/env python3
"""A restored MBR boots: the sample disk, backed up with kelmo -b, its bytes
0 to 445 zeroed and written back with kelmo -w, starts in QEMU (TCG) and
prints its line again, read from the VGA text buffer through the monitor.

    python3 tests/e2e/boot_test.py [--bin build/linux] [--sample build/linux/sample/disk.img] [-v]

The shipped kelmo runs through a device map that lists only a copy of the
sample disk in a temporary directory.  The last line printed is
"N passed, M failed".
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

from e2elib import PROMPT, banner, size_text  # noqa: E402
from disks import holds, saved_note  # noqa: E402
from harness import judge, plain_run, skip_or_fail, use_contact  # noqa: E402

QEMU = shutil.which("qemu-system-x86_64") or "/usr/bin/qemu-system-x86_64"
LINE = "kelmo sample disk: this MBR only prints this line."
BOOT_WAIT = 60  # seconds; only a guard against a hang


def screen(sock_path, deadline):
    """The 80x25 characters of the VGA text buffer, through the monitor."""
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(max(1.0, deadline - time.monotonic()))
        s.connect(sock_path)

        def until_prompt():
            data = b""
            while not data.endswith(b"(qemu) "):
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            return data

        until_prompt()
        s.sendall(b"xp /2000hx 0xb8000\n")
        reply = until_prompt().decode(errors="replace")
    chars = []
    for line in reply.splitlines():
        if ":" not in line or not line.strip().startswith("00000000000b8"):
            continue
        for word in line.split(":", 1)[1].split():
            chars.append(chr(int(word, 16) & 0xFF))
    text = "".join(c if " " <= c < "\x7f" else " " for c in chars)
    return [text[i:i + 80] for i in range(0, len(text), 80)]


def boots(image, work, verbose):
    sock_path = os.path.join(work, "monitor.sock")
    qemu = subprocess.Popen([QEMU, "-machine", "pc,accel=tcg", "-m", "32", "-display", "none",
                             "-drive", f"file={image},format=raw,if=ide", "-boot", "c",
                             "-monitor", f"unix:{sock_path},server=on,wait=off",
                             "-serial", "none", "-parallel", "none", "-net", "none"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + BOOT_WAIT
    rows = []
    try:
        while time.monotonic() < deadline and qemu.poll() is None:
            time.sleep(0.3)
            if not os.path.exists(sock_path):
                continue
            rows = screen(sock_path, deadline)
            if any(LINE in row for row in rows):
                return True, rows
    finally:
        qemu.kill()
        out = qemu.communicate()[0]
    if verbose:
        print(out.decode(errors="replace"))
    return False, rows


def main():
    ap = argparse.ArgumentParser(description="the restored sample disk boots in QEMU")
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "..", "build", "linux"))
    ap.add_argument("--sample", help="the sample disk (default: BIN/sample/disk.img)")
    ap.add_argument("--contact", help="the build's BANNER_CONTACT (default: from its CMakeCache.txt)")
    ap.add_argument("-v", action="store_true")
    opts = ap.parse_args()
    if (status := use_contact(opts.contact, opts.bin, "boot test")) is not None:
        return status
    if not os.access(QEMU, os.X_OK):
        return skip_or_fail("boot test", "qemu-system-x86_64 not found (apt-get install qemu-system-x86)")
    sample = opts.sample or os.path.join(opts.bin, "sample", "disk.img")
    kelmo = os.path.join(os.path.abspath(opts.bin), "kelmo")
    for path in (sample, kelmo):
        if not os.path.exists(path):
            return skip_or_fail("boot test", f"{path} not found (build the linux preset)")

    passed = failed = 0
    work = tempfile.mkdtemp(prefix="e2e-boot-")
    try:
        image = os.path.join(work, "disk.img")
        shutil.copyfile(sample, image)
        with open(os.path.join(work, "disk.map"), "w") as f:
            f.write("80 disk.img\n")
        env = dict(os.environ, KELMO_DEVICE_MAP=os.path.join(work, "disk.map"))
        size = os.path.getsize(image)
        with open(image, "rb") as f:
            original = f.read(512)

        def kelmo_run(args, stdin, want_out, want_err):
            nonlocal passed, failed
            problems = judge(plain_run(["kelmo"] + args, kelmo, work, env, stdin), want_out,
                             banner("kelmo") + want_err, 0)
            name = f"boot/kelmo {' '.join(args)}"
            if problems:
                failed += 1
                print(f"FAIL {name}\n  " + "\n  ".join(problems))
            else:
                passed += 1
                if opts.v:
                    print(f"ok   {name}")

        kelmo_run(["-b", "mbr.sec"], b"", "MBR on drive 80 saved to mbr.sec successfully (512 bytes).\n",
                  saved_note("the MBR"))
        with open(image, "r+b") as f:
            f.write(bytes(446))
        kelmo_run(["-w", "mbr.sec"], b"y\n", "MBR from mbr.sec wrote to 80 sucessfully\n",
                  "Writing MBR can damage your partition table.\n"
                  f"* Drive 80 is {image} (disk image, {size_text(size)}).\n"
                  "* The partition table of drive 80 stays as it is.\n"
                  + holds("80", drive="none (zeros)") +
                  "* This changes the disk signature of drive 80 from 00000000 to 4B454C4D.\n" + PROMPT)
        with open(image, "rb") as f:
            restored = f.read(512) == original
        ok, rows = boots(image, work, opts.v) if restored else (False, [])
        if restored and ok:
            passed += 1
            if opts.v:
                print("ok   boot/restored-mbr-prints-its-line")
        else:
            failed += 1
            print("FAIL boot/restored-mbr-prints-its-line: "
                  + ("the MBR was not restored" if not restored else "the screen shows:\n  "
                     + "\n  ".join(r.rstrip() for r in rows if r.strip())))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
