#!/usr/bin/env python3
"""Holds what the boot-record layer says of real formats and real boot code
against the tools that made them: small images from mkfs.fat, mkntfs,
mkfs.exfat, mkfs.ext2/3/4, mkswap, mkfs.xfs, mkfs.btrfs and cryptsetup,
syslinux and extlinux installs, GRUB's boot.img and diskboot.img and
syslinux's MBRs as Debian ships them; blkid is asked for the type, serial
and label where it reads them. Image files only; extlinux alone needs root
and a loop device, and says SKIP without them.

A case whose tool is missing says SKIP with the package to install; under
CI=true that is a failure.

usage: check_boot_records.py --dump PATH/boot_dump"""

import argparse
import os
import struct
import subprocess
import sys
from pathlib import Path

from checklib import Skip, image, need, patch, run_cases

GRUB = Path("/usr/lib/grub/i386-pc")
SYSLINUX_MBR = Path("/usr/lib/syslinux/mbr")


def run(*args, **kw):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, check=True,
                          **kw).stdout


class Checker:
    def __init__(self, tool):
        self.tool = tool
        self.failures = []

    def dump(self, image, *args):
        facts = {}
        for line in run(self.tool, image, *args).splitlines():
            key, _, value = line.partition(": ")
            facts[key] = value
        return facts

    def expect(self, what, facts, **want):
        for key, value in want.items():
            key = key.replace("_", "-")
            if facts.get(key) != value:
                self.failures.append(f"{what}: {key}\n  got  {facts.get(key)!r}\n  want {value!r}")

    def same(self, what, got, want):
        if got != want:
            self.failures.append(f"{what}:\n  got  {got!r}\n  want {want!r}")


def blkid(image):
    out = run("blkid", "-p", "-o", "export", image)
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


def entry(flag, kind, start, size):
    return struct.pack("<B3sB3sII", flag, b"", kind, b"", start, size)


def disk_with(work, name, code, entries, size=4 << 20):
    """A disk image: code in bytes 0..439, then the table and 55 AA."""
    path = image(work, name, size)
    table = b"".join(entries).ljust(64, b"\0")
    patch(path, 0, code[:440].ljust(440, b"\0") + bytes(6) + table + b"\x55\xaa")
    return path


# --- file systems


def case_fat(c, work):
    need(("mkfs.fat", "dosfstools"), ("blkid", "util-linux"))
    placeholder = "the non-bootable placeholder of mkfs.fat"
    for bits, size, sectors, hidden in ((12, 1440 << 10, 2880, 63), (16, 16 << 20, 32768, 2048),
                                        (32, 40 << 20, 81920, 2048)):
        img = image(work, f"fat{bits}.img", size)
        run("mkfs.fat", "-F", bits, "-i", "1A2B3C4D", "-n", "BOOTREC", "-h", hidden, img)
        name = f"FAT{bits}"
        facts = c.dump(img, "--start", hidden)
        c.expect(f"mkfs.fat -F {bits}", facts, name=name,
                 contents=f"{name}, volume serial 1A2B-3C4D, label BOOTREC, {sectors} sectors, "
                          f"hidden sectors {hidden}",
                 code=placeholder, holds=placeholder, oem="mkfs.fat", hidden="matches")
        peer = blkid(img)
        c.same(f"mkfs.fat -F {bits}, as blkid", ("vfat", name, "1A2B-3C4D", "BOOTREC"),
               (peer.get("TYPE"), peer.get("VERSION"), peer.get("UUID"), peer.get("LABEL")))
        # DOS writes a logical partition's start relative to its EBR.
        c.expect(f"mkfs.fat -F {bits}, a logical partition", c.dump(
            img, "--start", hidden + 4096, "--ebr", 4096), hidden="matches-ebr")
        c.expect(f"mkfs.fat -F {bits}, another start", c.dump(img, "--start", hidden + 1),
                 hidden="differs")
    # FAT32's backup at sector 6: Windows's dirty flag (0x41) in the primary
    # alone is no difference; a byte of code is.
    img = work / "fat32.img"
    c.expect("mkfs.fat -F 32, backup", c.dump(img), backup="3072 6 same")
    patch(img, 0x41, b"\x01")
    c.expect("FAT32 with the dirty flag set", c.dump(img), backup="3072 6 same")
    patch(img, 0x100, b"\xCC")
    c.expect("FAT32 with its code changed", c.dump(img), backup="3072 6 differs")


def case_syslinux(c, work):
    need(("syslinux", "syslinux"), ("mcopy", "mtools"), ("mkfs.fat", "dosfstools"))
    for bits, size in ((12, 1440 << 10), (16, 16 << 20), (32, 40 << 20)):
        img = image(work, f"syslinux{bits}.img", size)
        run("mkfs.fat", "-F", bits, img)
        run("syslinux", "--install", img)
        c.expect(f"syslinux --install on FAT{bits}", c.dump(img), name=f"FAT{bits}",
                 code="syslinux (FAT boot sector)", holds="syslinux (FAT boot sector)")


def case_extlinux(c, work):
    need(("extlinux", "extlinux"), ("mkfs.ext4", "e2fsprogs"), ("losetup", "mount"))
    if os.geteuid() != 0:
        raise Skip("extlinux needs a mounted file system: not root", environment=True)
    img = image(work, "extlinux.img", 32 << 20)
    run("mkfs.ext4", "-q", img)
    mnt = work / "mnt"
    mnt.mkdir()
    attach = subprocess.run(["losetup", "-f", "--show", str(img)], capture_output=True, text=True)
    if attach.returncode != 0:
        raise Skip(f"no loop device: {attach.stderr.strip()}", environment=True)
    loop = attach.stdout.strip()
    try:
        run("mount", loop, mnt)
        try:
            result = subprocess.run(["extlinux", "--install", str(mnt)], capture_output=True,
                                    text=True)
        finally:
            run("umount", mnt)
    finally:
        run("losetup", "-d", loop)
    if result.returncode != 0:
        # Some kernels refuse writes to a mounted block device.
        said = result.stderr.strip().splitlines()
        raise Skip(f"extlinux could not write its boot sector: {said[-1] if said else ''}",
                   environment=True)
    c.expect("extlinux --install on ext4", c.dump(img), name="ext4",
             code="extlinux (ext boot sector)")


def case_ntfs(c, work):
    need(("mkntfs", "ntfs-3g"), ("blkid", "util-linux"))
    img = image(work, "ntfs.img", 16 << 20)
    run("mkntfs", "-F", "-Q", "-q", "-p", 2048, "-H", 255, "-S", 63, img)
    facts = c.dump(img, "--start", 2048)
    serial = blkid(img).get("UUID")
    placeholder = "the non-bootable placeholder of mkntfs"
    c.expect("mkntfs", facts, name="NTFS",
             contents=f"NTFS, volume serial {serial}, 32767 sectors, hidden sectors 2048",
             code=placeholder, holds=placeholder, hidden="matches",
             backup=f"{32767 * 512} 32767 same")


def case_exfat(c, work):
    need(("mkfs.exfat", "exfatprogs"), ("blkid", "util-linux"))
    img = image(work, "exfat.img", 16 << 20)
    run("mkfs.exfat", img)
    serial = blkid(img).get("UUID")
    c.expect("mkfs.exfat", c.dump(img), name="exFAT",
             contents=f"exFAT, volume serial {serial}, 32768 sectors, partition offset 0",
             code="none (zeros)", backup="6144 12 same")
    # Volume flags and percent in use change in the primary alone.
    patch(img, 106, b"\x02\x00")
    patch(img, 112, b"\x33")
    c.expect("exFAT with flags and use changed", c.dump(img), backup="6144 12 same")
    patch(img, 113, b"\x01")
    c.expect("exFAT with a reserved byte changed", c.dump(img), backup="6144 12 differs")


def case_ext(c, work):
    need(("mkfs.ext4", "e2fsprogs"), ("blkid", "util-linux"))
    for kind in ("ext2", "ext3", "ext4"):
        img = image(work, f"{kind}.img", 32 << 20)
        run(f"mkfs.{kind}", "-q", "-F", img)
        facts = c.dump(img)
        c.expect(f"mkfs.{kind}", facts, name=kind, contents=kind, code="none (zeros)",
                 holds="zeros")
        c.same(f"mkfs.{kind}, as blkid", facts.get("name"), blkid(img).get("TYPE"))


def case_swap(c, work):
    need(("mkswap", "util-linux"))
    img = image(work, "swap.img", 16 << 20)
    run("mkswap", img)
    c.expect("mkswap", c.dump(img), name="Linux swap", code="none (not a boot sector)",
             holds="zeros")


def case_xfs(c, work):
    need(("mkfs.xfs", "xfsprogs"))
    img = image(work, "xfs.img", 512 << 20)
    run("mkfs.xfs", "-q", "-f", img)
    c.expect("mkfs.xfs", c.dump(img), name="XFS", code="none (not a boot sector)", holds="XFS")


def case_btrfs(c, work):
    need(("mkfs.btrfs", "btrfs-progs"))
    img = image(work, "btrfs.img", 256 << 20)
    run("mkfs.btrfs", "-q", "-f", img)
    c.expect("mkfs.btrfs", c.dump(img), name="Btrfs", code="none (zeros)", holds="zeros")


def case_luks(c, work):
    need(("cryptsetup", "cryptsetup-bin"))
    key = work / "key"
    key.write_bytes(b"boot record test key")
    for kind, name in (("luks1", "LUKS1"), ("luks2", "LUKS2")):
        img = image(work, f"{kind}.img", 32 << 20)
        run("cryptsetup", "luksFormat", "--batch-mode", "--type", kind, "--pbkdf", "pbkdf2",
            "--pbkdf-force-iterations", 1000, "--key-file", key, img)
        c.expect(f"cryptsetup luksFormat --type {kind}", c.dump(img), name=name,
                 code="none (not a boot sector)", holds=name)


# --- boot code as Debian ships it


def case_grub(c, work):
    boot_img, diskboot_img = GRUB / "boot.img", GRUB / "diskboot.img"
    need((str(boot_img), "grub-pc-bin"), (str(diskboot_img), "grub-pc-bin"))
    boot = boot_img.read_bytes()
    diskboot = diskboot_img.read_bytes()
    c.expect("diskboot.img", c.dump(diskboot_img),
             holds="GRUB 2 (diskboot.img, the first sector of core.img)")
    part = [entry(0x80, 0x83, 2048, 4096)]

    def grub_disk(name, lba, drive=0xFF, core_at=None):
        code = bytearray(boot)
        code[0x5C:0x64] = struct.pack("<Q", lba)
        code[0x64] = drive
        path = disk_with(work, name, bytes(code), part)
        if core_at is not None:
            patch(path, core_at * 512, diskboot)
        return path

    # As shipped, the next stage is sector 1 of the BIOS's boot drive.
    c.expect("boot.img", c.dump(disk_with(work, "grub.img", boot, part), "--disk"),
             name="the MBR", code="GRUB 2 (boot.img), next stage at sector 1",
             next_stage="not-diskboot")
    c.expect("boot.img and core.img at 1", c.dump(grub_disk("grub1.img", 1, core_at=1), "--disk"),
             next_stage="ok", flags="active=1 odd=0 problem=0")
    c.expect("boot.img, core.img at 2048, drive 80",
             c.dump(grub_disk("grub2048.img", 2048, 0x80, core_at=2048), "--disk"),
             code="GRUB 2 (boot.img), next stage at sector 2048 of drive 80", next_stage="ok")
    c.expect("boot.img, next stage past the end",
             c.dump(grub_disk("grubfar.img", 8192), "--disk"), next_stage="past-end")


def case_syslinux_mbr(c, work):
    mbr, gpt, alt = (SYSLINUX_MBR / n for n in ("mbr.bin", "gptmbr.bin", "altmbr.bin"))
    need((str(mbr), "syslinux-common"))
    code = mbr.read_bytes()
    one = entry(0x80, 0x0C, 2048, 4096)
    other = entry(0x00, 0x83, 8192, 4096)
    for what, entries, flags in (
            ("one active entry", [one, other], "active=1 odd=0 problem=0"),
            ("no active entry", [other], "active=0 odd=0 problem=1"),
            ("two active entries", [one, entry(0x80, 0x83, 8192, 4096)],
             "active=2 odd=0 problem=1"),
            ("a flag of 7F", [one, other, entry(0x7F, 0x83, 16384, 4096)],
             "active=1 odd=4 problem=0")):
        c.expect(f"mbr.bin, {what}", c.dump(disk_with(work, "mbr.img", code, entries), "--disk"),
                 code="syslinux (mbr.bin)", flags=flags)
    # gptmbr.bin boots by GPT attributes, not by the MBR's flags.
    c.expect("gptmbr.bin", c.dump(disk_with(work, "gpt.img", gpt.read_bytes(),
                                            [entry(0, 0xEE, 1, 8191)]), "--disk"),
             code="syslinux (gptmbr.bin)", flags="active=0 odd=0 problem=0")
    alt_code = alt.read_bytes()[:439] + b"\x05"
    c.expect("altmbr.bin set to 5", c.dump(disk_with(work, "alt.img", alt_code, [other]),
                                           "--disk"),
             code="syslinux (altmbr.bin), booting partition 5", flags="active=0 odd=0 problem=0")


CASES = [case_fat, case_syslinux, case_extlinux, case_ntfs, case_exfat, case_ext, case_swap,
         case_xfs, case_btrfs, case_luks, case_grub, case_syslinux_mbr]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dump", required=True)
    opts = parser.parse_args()
    return run_cases("check_boot_records", CASES, Checker(opts.dump))


if __name__ == "__main__":
    sys.exit(main())
