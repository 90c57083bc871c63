"""Disk images in real formats for the cases on what a boot record holds and
on writing one back: file systems made by mkfs.fat, mkntfs and mkfs.ext4,
and the boot code Debian ships (GRUB's boot.img and diskboot.img, syslinux's
mbr.bin), all made or read when the suite runs, never kept in the tree.
Where a tool or a file is missing the images stay empty and the cases that
need them are set aside (Case.needs)."""

import os
import shutil
import struct
import subprocess
import tempfile
from typing import Dict, Optional

from e2elib import Image, entry, mbr

GRUB_BOOT = "/usr/lib/grub/i386-pc/boot.img"
GRUB_DISKBOOT = "/usr/lib/grub/i386-pc/diskboot.img"
SYSLINUX_MBR = "/usr/lib/syslinux/mbr/mbr.bin"
NEEDS = (("mkfs.fat", "dosfstools"), ("fsck.fat", "dosfstools"), ("mkntfs", "ntfs-3g"), ("ntfsfix", "ntfs-3g"),
         ("mkfs.ext4", "e2fsprogs"), ("mkswap", "util-linux"),
         (GRUB_BOOT, "grub-pc-bin"), (GRUB_DISKBOOT, "grub-pc-bin"), (SYSLINUX_MBR, "syslinux-common"))

PART = 8192  # sectors of each partition
FAT_AT, NTFS_AT, EXT_AT = 2048, 2048 + PART, 2048 + 2 * PART
SECTORS = EXT_AT + PART + 2048
FAT_SERIAL = "1A2B-3C4D"
# The disk of four kinds: its FAT32 labelled, ids fixed so that its views are
# the same every run.
SWAP_AT = EXT_AT + PART
FAT_LABEL = "KELMOFAT"
EXT_UUID = "4b656c6d-6f00-4000-8000-000000000e04"
SWAP_UUID = "4b656c6d-6f00-4000-8000-00000000005a"
NTFS_SERIAL = 0x4B454C4D4F4E5446


def available() -> bool:
    return all(shutil.which(w) or os.path.exists(w) for w, _ in NEEDS)


def _run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def _partition(kind: str, at: int, fixed: bool = False) -> bytes:
    """A file system of PART sectors made for sector `at`; fixed: with the
    four-kinds disk's label and ids."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "p.img")
        with open(path, "wb") as f:
            f.truncate(PART * 512)
        if kind == "fat32":
            _run("mkfs.fat", "-F", "32", "-s", "1", "-h", str(at), "-i", FAT_SERIAL.replace("-", ""),
                 *(("-n", FAT_LABEL) if fixed else ()), path)
        elif kind == "ntfs":
            _run("mkntfs", "-F", "-Q", "-q", "-p", str(at), "-H", "255", "-S", "63", "-s", "512", path)
        elif kind == "swap":
            _run("mkswap", *(("-U", SWAP_UUID) if fixed else ()), path)
        else:
            _run("mkfs.ext4", "-q", "-F", *(("-U", EXT_UUID) if fixed else ()), path)
        with open(path, "rb") as f:
            return f.read()


def _chunks(data: bytes, base: int) -> Dict[int, bytes]:
    """The 4 KiB blocks of data that hold anything, at their offsets from base."""
    out = {}
    for off in range(0, len(data), 4096):
        block = data[off:off + 4096]
        if block.strip(b"\0"):
            out[base + off] = block
    return out


def _read(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read()


class Disk:
    """A disk of three partitions (FAT32 active, NTFS, ext4) behind GRUB's
    boot.img, its next stage (diskboot.img) at sector 1."""

    def __init__(self):
        self.ok = available()
        self.fat = self.ntfs = self.ext = b""
        self.image = Image(SECTORS * 512)
        if not self.ok:
            return
        self.fat = _partition("fat32", FAT_AT)
        self.ntfs = _partition("ntfs", NTFS_AT)
        self.ext = _partition("ext4", EXT_AT)
        self.grub = _read(GRUB_BOOT)
        self.diskboot = _read(GRUB_DISKBOOT)
        self.syslinux = _read(SYSLINUX_MBR)
        table = [entry(0x80, (0, 0, 0), 0x0C, (0, 0, 0), FAT_AT, PART),
                 entry(0, (0, 0, 0), 0x07, (0, 0, 0), NTFS_AT, PART),
                 entry(0, (0, 0, 0), 0x83, (0, 0, 0), EXT_AT, PART)]
        # boot.img with its next stage at sector 1 (the LBA at 0x5C)
        code = bytearray(self.grub[:440])
        code[0x5C:0x64] = struct.pack("<Q", 1)
        self.mbr = mbr(table, boot=bytes(code) + struct.pack("<I", 0x5EED0001) + bytes(2))
        chunks = {0: self.mbr, 512: self.diskboot}
        for data, at in ((self.fat, FAT_AT), (self.ntfs, NTFS_AT), (self.ext, EXT_AT)):
            chunks.update(_chunks(data, at * 512))
        self.image = Image(SECTORS * 512, chunks)

    def with_swap(self) -> Image:
        """The disk with Linux swap made over its third partition."""
        if not self.ok:
            return self.image
        swap = _partition("swap", EXT_AT)
        return self.image.with_bytes(EXT_AT * 512, swap[:8192])

    def sector(self, n: int) -> bytes:
        return self.image.sector(n)

    def four_kinds(self) -> Image:
        """FAT32 (labelled), NTFS (its serial set in both copies of its boot
        sector), ext4 and Linux swap, behind the same MBR code."""
        size = (SWAP_AT + PART + 2048) * 512
        if not self.ok:
            return Image(size)
        ntfs = bytearray(_partition("ntfs", NTFS_AT))
        serial = struct.pack("<Q", NTFS_SERIAL)
        for copy in (0, struct.unpack_from("<Q", ntfs, 40)[0] * 512):
            ntfs[copy + 72:copy + 80] = serial
        parts = ((_partition("fat32", FAT_AT, True), FAT_AT, 0x0C), (bytes(ntfs), NTFS_AT, 0x07),
                 (_partition("ext4", EXT_AT, True), EXT_AT, 0x83), (_partition("swap", SWAP_AT, True), SWAP_AT, 0x82))
        table = [entry(0x80 if at == FAT_AT else 0, (0, 0, 0), kind, (0, 0, 0), at, PART) for _, at, kind in parts]
        chunks = {0: mbr(table, boot=self.mbr[:446]), 512: self.diskboot}
        for data, at, _ in parts:
            chunks.update(_chunks(data, at * 512))
        return Image(size, chunks)

    def ntfs_serial(self) -> str:
        return f"{struct.unpack_from('<Q', self.ntfs, 72)[0]:016X}"

    def ntfs_total(self) -> int:
        return struct.unpack_from("<Q", self.ntfs, 40)[0]


def file_system_check(command, at: int):
    """A check of a case (Case.check): the partition at sector `at` of the
    case's drive 80 passes `command` (fsck.fat -n, ntfsfix -n) with status 0."""
    def check(_out, _err, root):
        with open(os.path.join(root, "disks", "disk80.img"), "rb") as f:
            f.seek(at * 512)
            data = f.read(PART * 512)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "p.img")
            with open(path, "wb") as f:
                f.write(data)
            run = subprocess.run(command + [path], capture_output=True, text=True)
        if run.returncode != 0:
            return [f"{' '.join(command)} of partition at {at}: status {run.returncode}\n{run.stdout}{run.stderr}"]
        return []
    return check


DISK: Optional[Disk] = None


def disk() -> Disk:
    global DISK
    if DISK is None:
        DISK = Disk()
    return DISK
