#!/usr/bin/env python3
"""Holds the formats of a boot-record set and of its repairs against the real
tools, on image files made at test time:
- the ustar writer: GNU tar and bsdtar list and extract its archive with the
  same bytes, and 7z lists it; the reader reads what GNU tar (in its gnu,
  ustar and posix formats) and bsdtar write;
- a GPT half rebuilt from the other on an sgdisk image whose half was
  zeroed: sgdisk -v finds no problem, sgdisk -p lists the same partitions,
  and the sectors are sgdisk's own again;
- exFAT's boot checksum on mkfs.exfat's regions; a boot sector put back from
  the file system's copy (mkfs.fat -F 32, mkntfs, mkfs.exfat), which fsck.fat,
  ntfsfix and fsck.exfat then find clean, and the other way;
- the plan of a disk's records on MBR and GPT disks laid out by sfdisk and
  sgdisk with real file systems in them.
Image files, and loop devices of 4096-byte sectors over them that the
check attaches and detaches as root (it skips them otherwise); set_tool
opens image files only.

A case whose tool is missing says SKIP with the package to install; under
CI=true that is a failure.

usage: check_sets.py --tool PATH/set_tool"""

import argparse
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from checklib import Skip, image, need, patch, run_cases


def run(*args, check=True, cwd=None, stdin=None):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, check=check,
                          cwd=cwd, input=stdin)


class Checker:
    def __init__(self, tool):
        self.tool = tool
        self.failures = []

    def set_tool(self, *args):
        return run(self.tool, *args).stdout

    def same(self, what, got, want):
        if got != want:
            self.failures.append(f"{what}:\n  got  {got!r}\n  want {want!r}")


def read_at(path, at, size):
    with open(path, "rb") as f:
        f.seek(at)
        return f.read(size)


def place(path, at, source):
    """The bytes of the file source written into path from byte at."""
    patch(path, at, Path(source).read_bytes())


# --- ustar


MEMBERS = {
    "kelmo-set.json": b'{"version": 1}\n',
    "00000000000000000000-mbr.bin": bytes(range(256)) * 2,
    "00000000000000002048-p1-boot.bin": bytes(i * 7 % 251 for i in range(1536)),
    "empty.bin": b"",
    "n" * 100: b"a name of a hundred bytes",
}


def write_members(work):
    files = work / "files"
    files.mkdir()
    for i, (name, data) in enumerate(MEMBERS.items()):
        (files / f"{i}").write_bytes(data)
    return files


def extracted_same(c, what, folder):
    for name, data in MEMBERS.items():
        path = folder / name
        c.same(f"{what}: {name[:40]}", path.read_bytes() if path.exists() else None, data)


def case_tar_written(c, work):
    need(("tar", "tar"), ("bsdtar", "libarchive-tools"))
    files = write_members(work)
    archive = work / "set.tar"
    c.set_tool("tar-write", archive,
               *(f"{name}={files / str(i)}" for i, name in enumerate(MEMBERS)))
    for reader in ("tar", "bsdtar"):
        listed = run(reader, "-tvf", archive).stdout.splitlines()
        c.same(f"{reader} -tvf: names", [line.split()[-1] for line in listed], list(MEMBERS))
        # GNU tar shows "mode owner/group size", bsdtar "mode links owner group size".
        sizes = [int(line.split()[2 if reader == "tar" else 4]) for line in listed]
        c.same(f"{reader} -tvf: sizes", sizes, [len(d) for d in MEMBERS.values()])
        out = work / f"x-{reader}"
        out.mkdir()
        result = run(reader, "-xf", archive, "-C", out, check=False)
        c.same(f"{reader} -xf: status and messages", (result.returncode, result.stderr), (0, ""))
        extracted_same(c, f"{reader} -xf", out)
    # 7-Zip, as Windows users open the set.
    if shutil.which("7z"):
        listed = run("7z", "l", "-slt", archive).stdout
        c.same("7z l: names", re.findall(r"^Path = (.*)$", listed, re.M)[1:], list(MEMBERS))
        out = work / "x-7z"
        run("7z", "x", f"-o{out}", archive)
        extracted_same(c, "7z x", out)
    elif os.environ.get("CI") == "true":
        c.failures.append("7z is missing (apt-get install p7zip-full)")
    else:
        print("SKIP tar_written, 7z: 7z is missing (apt-get install p7zip-full)")


def case_tar_read(c, work):
    need(("tar", "tar"), ("bsdtar", "libarchive-tools"))
    folder = work / "set"
    folder.mkdir()
    for name, data in MEMBERS.items():
        (folder / name).write_bytes(data)
    names = sorted(MEMBERS)
    makers = [("gnu", ["tar", "--format=gnu", "-cf"]),
              ("ustar", ["tar", "--format=ustar", "-cf"]),
              ("posix", ["tar", "--format=posix", "-cf"]),
              ("bsdtar", ["bsdtar", "-cf"])]
    for what, command in makers:
        archive = work / f"{what}.tar"
        run(*command, archive, "-C", folder, *names)
        listed = c.set_tool("tar-list", archive).splitlines()
        c.same(f"{what}: read whole", listed[-1], "fault: 0")
        got = {}
        data = archive.read_bytes()
        for line in listed[:-1]:
            name, size, at, kind = line.rsplit(" ", 3)
            got[name] = data[int(at):int(at) + int(size)]
        c.same(f"{what}: members and bytes", got, MEMBERS)
    # A set cut short is refused, not read as a smaller one.
    archive = work / "gnu.tar"
    cut = work / "cut.tar"
    cut.write_bytes(archive.read_bytes()[:512 * 5 + 100])
    c.same("a cut archive", c.set_tool("tar-list", cut).splitlines()[-1], "fault: 1")


# --- GPT halves


def sgdisk_listing(img):
    out = run("sgdisk", "-p", img).stdout
    return [line for line in out.splitlines() if re.match(r"\s+\d+\s+\d+", line)]


def case_gpt(c, work):
    need(("sgdisk", "gdisk"))
    img = image(work, "gpt.img", 16 << 20)
    run("sgdisk", "-o", "-U", "01234567-89AB-CDEF-0123-456789ABCDEF",
        "-n", "1:2048:+1M", "-t", "1:ef02", "-c", "1:bios boot",
        "-n", "2:0:+4M", "-t", "2:ef00", "-c", "2:EFI system",
        "-n", "3:0:0", "-t", "3:8300", "-c", "3:donn\u00e9es", img)
    listing = sgdisk_listing(img)
    whole = img.read_bytes()
    last = len(whole) // 512 - 1
    for half, zero_from, zero_count in (("primary", 1, 33), ("backup", last - 32, 33)):
        patch(img, zero_from * 512, bytes(zero_count * 512))
        damaged = run("sgdisk", "-v", img, check=False).stdout
        if "No problems found" in damaged:
            c.failures.append(f"the {half} half zeroed: sgdisk -v finds no problem")
        c.set_tool("gpt-rebuild", img, half, 512)
        verify = run("sgdisk", "-v", img, check=False)
        c.same(f"the {half} half rebuilt: sgdisk -v", "No problems found" in verify.stdout, True)
        c.same(f"the {half} half rebuilt: sgdisk -p", sgdisk_listing(img), listing)
        c.same(f"the {half} half rebuilt: sgdisk's bytes", img.read_bytes() == whole, True)
    # A valid target is left alone.
    result = run(c.tool, "gpt-rebuild", img, "primary", 512, check=False)
    c.same("both halves valid", result.stdout.splitlines()[-1], "target: 8")


# --- boot-sector copies


def fs_image(work, name, size, *command):
    img = image(work, name, size)
    run(*command, img)
    return img


def case_exfat_checksum(c, work):
    need(("mkfs.exfat", "exfatprogs"))
    img = fs_image(work, "exfat.img", 16 << 20, "mkfs.exfat")
    c.same("mkfs.exfat's regions", c.set_tool("exfat-checksum", img, 512).splitlines(),
           ["main ok", "backup ok"])
    patch(img, 12 * 512 + 300, b"\xCC")
    c.same("a byte of the backup's code changed",
           c.set_tool("exfat-checksum", img, 512).splitlines(), ["main ok", "backup bad"])


def case_copies(c, work):
    need(("mkfs.fat", "dosfstools"), ("fsck.fat", "dosfstools"), ("mkntfs", "ntfs-3g"),
         ("ntfsfix", "ntfs-3g"), ("mkfs.exfat", "exfatprogs"), ("fsck.exfat", "exfatprogs"))
    systems = [
        ("FAT32", fs_image(work, "fat32.img", 40 << 20, "mkfs.fat", "-F", "32", "-h", "2048"),
         3, "0 6", ["fsck.fat", "-n"]),
        ("NTFS", fs_image(work, "ntfs.img", 16 << 20, "mkntfs", "-F", "-Q", "-q", "-p", "2048"),
         1, "1 32767", ["ntfsfix", "-n"]),
        ("exFAT", fs_image(work, "exfat.img", 16 << 20, "mkfs.exfat"), 12, "2 12",
         ["fsck.exfat", "-n"]),
    ]
    for name, img, count, copy_at, fsck in systems:
        made = img.read_bytes()
        c.same(f"{name} as made: from the copy", c.set_tool("copy", img, "from", 2048, 512),
               "fault: 10\n")
        patch(img, 0, bytes(count * 512))
        c.same(f"{name}, its boot sectors zeroed", c.set_tool("copy", img, "from", 2048, 512),
               f"fault: 0\ncopy: {copy_at}\n")
        c.set_tool("copy", img, "from", 2048, 512, "write")
        c.same(f"{name} put back from its copy", img.read_bytes() == made, True)
        result = run(*fsck, img, check=False)
        c.same(f"{name} put back: {' '.join(fsck)}", result.returncode, 0)
        # Another boot code, then onto the copy: the two are the same again.
        code_at = {"FAT32": 0x100, "NTFS": 0x100, "exFAT": 0x100}[name]
        patch(img, code_at, b"\x90\x90")
        if name == "exFAT":
            c.same("exFAT with new code and its old checksum: to the copy",
                   c.set_tool("copy", img, "to", 2048, 512), "fault: 6\n")
            continue
        c.same(f"{name}, new code: to the copy", c.set_tool("copy", img, "to", 2048, 512),
               f"fault: 0\ncopy: {copy_at}\n")
        c.set_tool("copy", img, "to", 2048, 512, "write")
        c.same(f"{name}, new code written onto the copy: from the copy",
               c.set_tool("copy", img, "from", 2048, 512), "fault: 10\n")
    # exFAT's copy with a wrong checksum is refused.
    img = systems[2][1]
    patch(img, 0, bytes(12 * 512))
    patch(img, 12 * 512 + 0x100, b"\x90")
    c.same("exFAT whose copy's checksum differs", c.set_tool("copy", img, "from", 2048, 512),
           "fault: 6\n")
    # A copy whose hidden sectors are neither the start nor 0.
    img = systems[0][1]
    patch(img, 0, bytes(3 * 512))
    c.same("FAT32 in a partition at another start", c.set_tool("copy", img, "from", 4096, 512),
           "fault: 5\n")


# --- plans of real disks


def plan_rows(c, img, size=512):
    return [line.split(" ", 5) for line in c.set_tool("plan", img, size).splitlines()]


def case_plan_mbr(c, work):
    need(("sfdisk", "fdisk"), ("mkfs.fat", "dosfstools"), ("mkntfs", "ntfs-3g"),
         ("mkfs.exfat", "exfatprogs"))
    img = image(work, "mbr.img", 64 << 20)
    layout = ("label: dos\n"
              "start=2048, size=40960, type=c\n"
              "start=43008, size=16384, type=7\n"
              "start=59392, type=5\n"
              "start=61440, size=16384, type=7\n"
              "start=79872, size=8192, type=83\n")
    run("sfdisk", "-q", img, stdin=layout)
    fat = fs_image(work, "p1.img", 40960 * 512, "mkfs.fat", "-F", "32", "-h", "2048")
    ntfs = fs_image(work, "p2.img", 16384 * 512, "mkntfs", "-F", "-Q", "-q", "-p", "43008")
    exfat = fs_image(work, "p5.img", 16384 * 512, "mkfs.exfat")
    for at, part in ((2048, fat), (43008, ntfs), (61440, exfat)):
        place(img, at * 512, part)
    rows = plan_rows(c, img)
    kinds = [(r[0], int(r[1]), int(r[2]), int(r[3])) for r in rows]
    # The first EBR at the extended partition's start, the next where its
    # link (relative to that start) puts it.
    link = read_at(img, 59392 * 512 + 446 + 16, 16)
    second_ebr = 59392 + int.from_bytes(link[8:12], "little")
    c.same("an MBR disk of sfdisk with mkfs's file systems", kinds, [
        ("mbr", 0, 1, 0), ("ebr", 59392, 1, 0), ("ebr", second_ebr, 1, 0),
        ("boot-code", 2048, 3, 1), ("boot-copy", 2054, 3, 1),
        ("boot-code", 43008, 16, 2), ("boot-copy", 43008 + 16383, 1, 2),
        ("boot-code", 61440, 12, 5), ("boot-copy", 61452, 12, 5),
        ("boot-code", 79872, 1, 6)])
    # Code in the gap after the MBR makes it a record.
    patch(img, 100 * 512, b"core.img")
    gap = [r for r in plan_rows(c, img) if r[0] == "gap"]
    c.same("the gap with code in it", gap, [["gap", "1", "2047", "0",
                                              "00000000000000000001-gap.bin",
                                              "the gap after the MBR, sectors 1-2047"]])


def case_plan_gpt(c, work):
    need(("sgdisk", "gdisk"), ("mkfs.fat", "dosfstools"))
    img = image(work, "gpt.img", 16 << 20)
    run("sgdisk", "-o", "-a", "1", "-n", "1:34:2047", "-t", "1:ef02", "-n", "2:2048:+8M", "-t", "2:ef00",
        img)
    esp = fs_image(work, "esp.img", 8 << 20, "mkfs.fat", "-F", "32", "-h", "2048")
    place(img, 2048 * 512, esp)
    last = (16 << 20) // 512 - 1
    kinds = [(r[0], int(r[1]), int(r[2]), int(r[3])) for r in plan_rows(c, img)]
    c.same("a GPT disk of sgdisk with a BIOS boot partition and an ESP", kinds, [
        ("mbr", 0, 1, 0), ("gpt-primary", 1, 33, 0), ("gpt-backup", last - 32, 33, 0),
        ("bios-boot", 34, 2014, 1), ("boot-code", 2048, 3, 2), ("boot-copy", 2054, 3, 2)])
    # The primary zeroed: the places come from the disk's last sector.
    patch(img, 512, bytes(33 * 512))
    c.same("the primary zeroed", [(r[0], int(r[1]), int(r[2])) for r in plan_rows(c, img)][:3],
           [("mbr", 0, 1), ("gpt-primary", 1, 33), ("gpt-backup", last - 32, 33)])


# --- 4096-byte sectors


class Loops:
    """Loop devices of 4096-byte sectors over parts of one image, detached on exit."""

    def __init__(self, img):
        self.img = img
        self.devices = []

    def attach(self, first=0, sectors=None):
        args = ["losetup", "-b", "4096", "-o", first * 4096]
        if sectors is not None:
            args += ["--sizelimit", sectors * 4096]
        result = run(*args, "-f", "--show", self.img, check=False)
        if result.returncode != 0:
            raise Skip(f"no loop device: {result.stderr.strip()}", environment=True)
        self.devices.append(result.stdout.strip())
        return self.devices[-1]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for device in reversed(self.devices):
            run("losetup", "-d", device, check=False)


def partition_file(img, work, name, first, sectors):
    path = work / name
    path.write_bytes(read_at(img, first * 4096, sectors * 4096))
    return path


def case_large_sectors(c, work):
    """sgdisk and mkfs on loop devices of 4096-byte sectors, as on such a disk."""
    need(("losetup", "mount"), ("sgdisk", "gdisk"), ("mkfs.fat", "dosfstools"),
         ("fsck.fat", "dosfstools"), ("mkntfs", "ntfs-3g"), ("ntfsfix", "ntfs-3g"),
         ("mkfs.exfat", "exfatprogs"), ("fsck.exfat", "exfatprogs"))
    if os.geteuid() != 0:
        raise Skip("4096-byte sectors need loop devices: not root", environment=True)
    img = image(work, "disk4k.img", 64 << 20)
    parts = [(256, 8192), (8448, 2048), (10496, 2048)]  # FAT32, NTFS, exFAT
    with Loops(img) as loops:
        disk = loops.attach()
        run("sgdisk", "-o", *(a for i, (first, size) in enumerate(parts, 1) for a in
                              ("-n", f"{i}:{first}:{first + size - 1}", "-t", f"{i}:0700")), disk)
        run("mkfs.fat", "-F", "32", "-s", "1", "-h", parts[0][0], loops.attach(*parts[0]))
        run("mkntfs", "-F", "-Q", "-q", "-p", parts[1][0], loops.attach(*parts[1]))
        run("mkfs.exfat", loops.attach(*parts[2]))
    last = (64 << 20) // 4096 - 1
    kinds = [(r[0], int(r[1]), int(r[2]), int(r[3])) for r in plan_rows(c, img, 4096)]
    c.same("the plan of a disk of 4096-byte sectors", kinds, [
        ("mbr", 0, 1, 0), ("gpt-primary", 1, 5, 0), ("gpt-backup", last - 4, 5, 0),
        ("boot-code", 256, 3, 1), ("boot-copy", 262, 3, 1),
        # NTFS's boot code is its first 8 KiB, whatever the sector size:
        # mkntfs's next structure starts at byte 8192.
        ("boot-code", 8448, 2, 2), ("boot-copy", 8448 + 2047, 1, 2),
        ("boot-code", 10496, 12, 3), ("boot-copy", 10508, 12, 3)])
    c.same("mkntfs's data after 8 KiB", read_at(img, 8448 * 4096 + 8192, 1) != b"\0", True)

    for name, (first, size), count, copy_at, fsck in (
            ("FAT32", parts[0], 3, "0 6", ["fsck.fat", "-n"]),
            ("NTFS", parts[1], 1, "1 2047", ["ntfsfix", "-n"]),
            ("exFAT", parts[2], 12, "2 12", ["fsck.exfat", "-n"])):
        part = partition_file(img, work, f"{name}.img", first, size)
        if name == "exFAT":
            c.same("mkfs.exfat's regions of 4096-byte sectors",
                   c.set_tool("exfat-checksum", part, 4096).splitlines(), ["main ok", "backup ok"])
        made = part.read_bytes()
        patch(part, 0, bytes(count * 4096))
        c.same(f"{name} of 4096-byte sectors, zeroed: from the copy",
               c.set_tool("copy", part, "from", first, 4096, "write"), f"fault: 0\ncopy: {copy_at}\n")
        c.same(f"{name} of 4096-byte sectors put back", part.read_bytes() == made, True)
        c.same(f"{name} of 4096-byte sectors: {' '.join(fsck)}", run(*fsck, part, check=False).returncode, 0)

    # The GPT halves, each zeroed and rebuilt; sgdisk reads the disk through a loop device.
    whole = img.read_bytes()
    for half, first in (("primary", 1), ("backup", last - 4)):
        patch(img, first * 4096, bytes(5 * 4096))
        c.set_tool("gpt-rebuild", img, half, 4096)
        c.same(f"the {half} half of 4096-byte sectors rebuilt", img.read_bytes() == whole, True)
    with Loops(img) as loops:
        verify = run("sgdisk", "-v", loops.attach(), check=False).stdout
    c.same("the rebuilt halves of 4096-byte sectors: sgdisk -v", "No problems found" in verify, True)


CASES = [case_tar_written, case_tar_read, case_gpt, case_exfat_checksum, case_copies,
         case_plan_mbr, case_plan_gpt, case_large_sectors]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    opts = parser.parse_args()
    return run_cases("check_sets", CASES, Checker(opts.tool))


if __name__ == "__main__":
    sys.exit(main())
