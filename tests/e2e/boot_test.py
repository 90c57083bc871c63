#!/usr/bin/env python3
"""A restored MBR boots: the sample disk, backed up with kelmo -b, its bytes
0 to 445 zeroed and written back with kelmo -w, starts in QEMU (TCG) and
prints its line again, read from the VGA text buffer through the monitor.
A restored boot sector boots too: behind syslinux's mbr.bin, which starts
the active partition, a FAT32 partition whose boot sector holds code of the
test's own that prints a line; the line is gone once the boot sector is
zeroed (mbr.bin then says "Missing operating system.") and back after
kelmo -p 1 -w of the copy kelmo -p 1 -b saved. As root, a disk that
grub-install made on a loop device (grub_disk.py), saved with
kelmo --backup-all, its MBR boot code and the gap after it (core.img)
zeroed and put back with --restore-all --only boot-code,gap, boots to
GRUB's prompt.

    python3 tests/e2e/boot_test.py [--bin build/linux] [--sample build/linux/sample/disk.img] [-v]

The shipped kelmo runs through a device map that lists only a copy of the
sample disk in a temporary directory.  The last line printed is
"N passed, M failed".
"""

import argparse
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

import contextlib  # noqa: E402

import grub_disk  # noqa: E402
from e2elib import PROMPT, banner, size_text  # noqa: E402
from disks import holds, saved_note  # noqa: E402
from harness import outcome_differences, plain_run, skip_or_fail, use_contact  # noqa: E402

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


def boots(image, work, verbose, lines=(LINE,), second=None):
    """Which of lines the screen shows once the disk has started (None when
    none does within BOOT_WAIT), and the screen's rows; second: the image
    of a second disk."""
    sock_path = os.path.join(work, "monitor.sock")
    drives = ["-drive", f"file={image},format=raw,if=ide,index=0"]
    if second:
        drives += ["-drive", f"file={second},format=raw,if=ide,index=1"]
    qemu = subprocess.Popen([QEMU, "-machine", "pc,accel=tcg", "-m", "64", "-display", "none",
                             *drives, "-boot", "c",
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
            for line in lines:
                if any(line in row for row in rows):
                    return line, rows
    finally:
        qemu.kill()
        out = qemu.communicate()[0]
    if verbose:
        print(out.decode(errors="replace"))
    return None, rows


SYSLINUX_MBR = "/usr/lib/syslinux/mbr/mbr.bin"
SECTOR_LINE = "kelmo boot sector: this partition only prints this line."
MISSING = "Missing operating system."


def printing_boot_sector(fat_sector: bytes) -> bytes:
    """A boot sector of the test's own: a jump over the FAT32 BPB (bytes 3 to
    89, kept), code that prints SECTOR_LINE with the BIOS's teletype call and
    halts, and 55 AA."""
    code = bytes([
        0xFA, 0xFC,                    # cli; cld
        0x31, 0xC0, 0x8E, 0xD8,        # xor ax,ax; mov ds,ax
        0xBE, 0x00, 0x00,              # mov si, message (patched below)
        0xAC,                          # next: lodsb
        0x84, 0xC0, 0x74, 0x09,        # test al,al; jz done
        0xB4, 0x0E, 0xBB, 0x07, 0x00,  # mov ah,0Eh; mov bx,7
        0xCD, 0x10, 0xEB, 0xF2,        # int 10h; jmp next
        0xF4, 0xEB, 0xFD,              # done: hlt; jmp done
    ])
    start = 0x5A
    message = start + len(code)
    code = code[:7] + bytes([(0x7C00 + message) & 0xFF, (0x7C00 + message) >> 8]) + code[9:]
    sector = bytearray(512)
    sector[0:3] = b"\xEB\x58\x90"  # jmp short 0x5A
    sector[3:90] = fat_sector[3:90]
    sector[start:message] = code
    sector[message:message + len(SECTOR_LINE) + 1] = SECTOR_LINE.encode() + b"\0"
    sector[510:512] = b"\x55\xaa"
    return bytes(sector)


def boot_sector_disk(path):
    """mbr.bin and one active FAT32 partition at 2048 whose boot sector prints SECTOR_LINE."""
    part = os.path.join(os.path.dirname(path), "fat.img")
    with open(part, "wb") as f:
        f.truncate(8192 * 512)
    subprocess.run(["mkfs.fat", "-F", "32", "-s", "1", "-h", "2048", part], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(part, "rb") as f:
        fat = bytearray(f.read())
    os.unlink(part)
    fat[0:512] = printing_boot_sector(bytes(fat[0:512]))
    with open(SYSLINUX_MBR, "rb") as f:
        code = f.read(440)
    mbr = bytearray(512)
    mbr[0:440] = code
    mbr[446:462] = struct.pack("<BBBBBBBBII", 0x80, 0, 0, 0, 0x0C, 0, 0, 0, 2048, 8192)
    mbr[510:512] = b"\x55\xaa"
    with open(path, "wb") as f:
        f.truncate((2048 + 8192) * 512)
        f.write(mbr)
        f.seek(2048 * 512)
        f.write(fat)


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

        def record(name, ok, why):
            nonlocal passed, failed
            if ok:
                passed += 1
                if opts.v:
                    print(f"ok   {name}")
            else:
                failed += 1
                print(f"FAIL {name}: {why}")

        def kelmo_run(args, stdin, want_out, want_err):
            nonlocal passed, failed
            problems = outcome_differences(plain_run(["kelmo"] + args, kelmo, work, env, stdin), want_out,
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
        line, rows = boots(image, work, opts.v) if restored else (None, [])
        record("boot/restored-mbr-prints-its-line", restored and line == LINE,
               "the MBR was not restored" if not restored else "the screen shows:\n  "
               + "\n  ".join(r.rstrip() for r in rows if r.strip()))

        # a boot sector: saved, zeroed (the line gone), written back (the line back)
        if not os.path.exists(SYSLINUX_MBR) or not shutil.which("mkfs.fat"):
            status = skip_or_fail("boot sector test", f"{SYSLINUX_MBR} or mkfs.fat not found "
                                  "(apt-get install syslinux-common dosfstools)")
            if status != 77:
                failed += 1
        else:
            boot_sector_disk(image)
            with open(image, "rb") as f:
                f.seek(2048 * 512)
                boot_sector = f.read(512)
            size = os.path.getsize(image)
            kelmo_run(["-p", "1", "-b", "bs.sec"], b"",
                      "Boot sector of partition 1 on drive 80 saved to bs.sec successfully (512 bytes).\n",
                      saved_note("FAT32, volume serial " + boot_sector[67:71][::-1].hex().upper()[:4] + "-"
                                 + boot_sector[67:71][::-1].hex().upper()[4:]
                                 + ", label NO NAME, 8192 sectors, hidden sectors 2048", "unknown boot code"))
            with open(image, "r+b") as f:
                f.seek(2048 * 512)
                f.write(bytes(512))
            line, rows = boots(image, work, opts.v, (SECTOR_LINE, MISSING))
            record("boot/zeroed-boot-sector-prints-no-line", line == MISSING,
                   "the screen shows:\n  " + "\n  ".join(r.rstrip() for r in rows if r.strip()))
            kelmo_run(["-p", "1", "-w", "bs.sec"], b"y\n",
                      "Boot sector from bs.sec wrote to partition 1 of drive 80 successfully\n",
                      "Writing a boot sector can make partition 1 unreadable.\n"
                      f"* Drive 80 is {image} (disk image, {size_text(size)}).\n"
                      "* Partition 1 of drive 80: first sector 2048, 8192 sectors (4.0 MiB, 4194304 bytes).\n"
                      "* The file holds FAT32, boot code unknown boot code; partition 1 holds zeros, "
                      "boot code none (zeros).\n" + PROMPT
                      + "* Partition 1 now holds FAT32, boot code unknown boot code.\n")
            line, rows = boots(image, work, opts.v, (SECTOR_LINE, MISSING))
            record("boot/restored-boot-sector-prints-its-line", line == SECTOR_LINE,
                   "the screen shows:\n  " + "\n  ".join(r.rstrip() for r in rows if r.strip()))

        # GRUB's boot code and core.img, put back from a set
        lacking = grub_disk.missing()
        if os.geteuid() != 0 or lacking:
            status = skip_or_fail("GRUB boot test", "not root" if os.geteuid() != 0
                                  else "missing " + ", ".join(lacking) + " (apt-get install grub2-common)")
            if status != 77:
                failed += 1
        else:
            grub = os.path.join(work, "grub.img")
            second = os.path.join(work, "grub-boot.img")
            with contextlib.ExitStack() as held:
                grub_disk.make(grub, second, work, held)
            with open(os.path.join(work, "grub.map"), "w") as f:
                f.write("80 grub.img\n")
            env = dict(os.environ, KELMO_DEVICE_MAP=os.path.join(work, "grub.map"), SOURCE_DATE_EPOCH="0")
            with open(grub, "rb") as f:
                start = f.read(1 << 20)
            core = sum(1 for n in range(1, 2048) if start[n * 512:(n + 1) * 512].strip(b"\0"))
            saved = plain_run(["kelmo", "--backup-all", "grub.set"], kelmo, work, env)
            record("boot/grub-disk-saved", saved[2] == 0, saved[1].decode(errors="replace"))
            with open(grub, "r+b") as f:
                f.write(bytes(440))
                f.seek(512)
                f.write(bytes(2047 * 512))
            grub_line = "GRUB 2 (boot.img), next stage at sector 1"
            problems = outcome_differences(
                plain_run(["kelmo", "--restore-all", "grub.set", "--only", "boot-code,gap", "--yes"], kelmo, work,
                          env),
                "Boot records from grub.set wrote to drive 80 successfully (2 records).\n",
                banner("kelmo") + "Writing boot records can make drive 80 unbootable or its partitions "
                "unreadable.\n" + f"* Drive 80 is {grub} (disk image, {size_text(grub_disk.SIZE)}).\n"
                f"differs  the gap after the MBR, sectors 1-2047\n\t{core} of 2047 sectors differ\n"
                f"differs  the MBR\n\tboot code: {grub_line} → none (zeros)\n* Answered yes (--yes).\n"
                "* Written: the gap after the MBR, sectors 1-2047.\n* Written: the MBR.\n", 0)
            with open(grub, "rb") as f:
                back = f.read(1 << 20) == start
            record("boot/grub-restored-from-set", not problems and back,
                   "\n  ".join(problems) if problems else "the disk's first MiB is not as it was")
            line, rows = boots(grub, work, opts.v, ("grub>",), second) if back else (None, [])
            record("boot/grub-restored-boots-to-its-prompt", line == "grub>",
                   "the screen shows:\n  " + "\n  ".join(r.rstrip() for r in rows if r.strip()))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
