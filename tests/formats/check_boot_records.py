#!/usr/bin/env python3
"""Holds what the boot-record layer says of real formats and real boot code
against the tools that made them: small images from mkfs.fat, mkntfs,
mkfs.exfat, mkfs.ext2/3/4, mkswap, mkfs.xfs, mkfs.btrfs, cryptsetup,
mkfs.f2fs, mkfs.minix, mkudffs, xorriso, genisoimage, hformat, mksquashfs,
mkfs.jfs, mkreiserfs, mkfs.nilfs2 and make-bcache, syslinux and extlinux
installs, isohybrid and install-mbr, GRUB's boot.img and diskboot.img and
every MBR syslinux and ISOLINUX ship, as Debian ships them; blkid is asked
for the type, serial and label where it reads them. LVM2 labels, Linux RAID
superblocks and HFS+ headers, whose makers need kernel modules or are not in
Debian, are written here and held against blkid alone. Image files only;
extlinux alone needs root and a loop device, and says SKIP without them.

A case whose tool is missing says SKIP with the package to install; under
CI=true that is a failure.

usage: check_boot_records.py --dump PATH/boot_dump"""

import argparse
import binascii
import lzma
import os
import shutil
import struct
import subprocess
import sys
from pathlib import Path

from checklib import Skip, image, need, patch, run_cases

BOOT_RECORD_BYTES = 68 * 1024
GRUB = Path("/usr/lib/grub/i386-pc")
SYSLINUX_MBR = Path("/usr/lib/syslinux/mbr")
ISOLINUX = Path("/usr/lib/ISOLINUX")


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


# --- the formats beside the boot sector's, against blkid


def same_as_blkid(c, what, img, name, *args, label=True, serial=True):
    """Our kind, short name, label and serial against blkid -p's TYPE, LABEL
    and UUID (each empty where blkid has none)."""
    facts = c.dump(img, *args)
    peer = blkid(img)
    c.expect(what, facts, name=name, short=peer.get("TYPE", "(none)"))
    if label:
        # -o export escapes what is not ASCII; -o value gives the bytes.
        raw = run("blkid", "-p", "-o", "value", "-s", "LABEL", img).rstrip("\n")
        c.same(f"{what}: label, as blkid", facts.get("label"), raw)
    if serial:
        c.same(f"{what}: serial, as blkid", facts.get("serial"), peer.get("UUID", ""))
    return facts


def case_f2fs(c, work):
    need(("mkfs.f2fs", "f2fs-tools"), ("blkid", "util-linux"))
    for what, options in (("mkfs.f2fs", []), ("mkfs.f2fs -O sb_checksum", ["-O", "sb_checksum"])):
        img = image(work, "f2fs.img", 64 << 20)
        run("mkfs.f2fs", "-q", "-f", "-l", "KELMOF2FS", *options, img)
        same_as_blkid(c, what, img, "F2FS")
        # Its superblock at 1 KiB lies in the first sector of 4096 bytes.
        c.expect(f"{what}, never written", c.dump(img), never_written="0", code="none (zeros)")
        c.expect(f"{what}, never written in 4096-byte sectors",
                 c.dump(img, "--sector-size", 4096), never_written="1")


def case_minix(c, work):
    need(("mkfs.minix", "util-linux"), ("blkid", "util-linux"))
    for version, names in (("1", "14"), ("1", "30"), ("2", "14"), ("2", "30"), ("3", "60")):
        img = image(work, "minix.img", 4 << 20)
        run("mkfs.minix", f"-{version}", "-n", names, img)
        what = f"mkfs.minix -{version} -n {names}"
        facts = same_as_blkid(c, what, img, f"Minix v{version}")
        c.same(f"{what}: version, as blkid", version, blkid(img).get("VERSION"))
        c.expect(f"{what}, never written in 4096-byte sectors",
                 c.dump(img, "--sector-size", 4096), never_written="1")


def case_udf(c, work):
    need(("mkudffs", "udftools"), ("genisoimage", "genisoimage"), ("blkid", "util-linux"))
    img = image(work, "udf.img", 8 << 20)
    run("mkudffs", "--label=KELMOUDF", img)
    # Its label and serial lie at its anchor, past the 68 KiB read.
    c.expect("mkudffs", same_as_blkid(c, "mkudffs", img, "UDF", label=False, serial=False),
             label="", serial="", never_written="0")
    tree = work / "tree"
    tree.mkdir()
    (tree / "a").write_text("kelmo\n")
    bridge = work / "bridge.iso"
    run("genisoimage", "-quiet", "-udf", "-V", "KELMOBRIDGE", "-o", bridge, tree)
    same_as_blkid(c, "genisoimage -udf (a bridge)", bridge, "UDF", label=False, serial=False)


def case_iso9660(c, work):
    need(("xorriso", "xorriso"), ("genisoimage", "genisoimage"), ("blkid", "util-linux"),
         ("isohybrid", "syslinux-utils"), (str(ISOLINUX / "isolinux.bin"), "isolinux"))
    tree = work / "tree"
    (tree / "isolinux").mkdir(parents=True)
    shutil.copy(ISOLINUX / "isolinux.bin", tree / "isolinux")
    plain = work / "plain.iso"
    run("xorriso", "-as", "mkisofs", "-quiet", "-V", "KELMOISO", "-o", plain, tree)
    same_as_blkid(c, "xorriso", plain, "ISO 9660")
    joliet = work / "joliet.iso"
    run("genisoimage", "-quiet", "-J", "-input-charset", "utf-8", "-V", "Kelmö disc", "-o",
        joliet, tree)
    same_as_blkid(c, "genisoimage -J, a label beyond d-characters", joliet, "ISO 9660")
    # isohybrid puts an MBR in front whose one entry starts at sector 0.
    for what, options, code in (("isohybrid", [], "isohdpfx.bin"),
                                ("isohybrid --partok", ["--partok"], "isohdppx.bin")):
        img = work / "hybrid.iso"
        run("xorriso", "-as", "mkisofs", "-quiet", "-V", "KELMOHYB", "-o", img,
            "-b", "isolinux/isolinux.bin", "-c", "isolinux/boot.cat", "-no-emul-boot",
            "-boot-load-size", "4", "-boot-info-table", tree)
        run("isohybrid", *options, img)
        facts = same_as_blkid(c, what, img, "ISO 9660")
        c.expect(what, facts, code=f"syslinux isohybrid ({code})")
        c.expect(f"{what}, as a disk", c.dump(img, "--disk"), name="the MBR",
                 code=f"syslinux isohybrid ({code})")
        sector = work / "hybrid.sec"
        sector.write_bytes(img.read_bytes()[:512])
        c.expect(f"{what}, its sector 0 alone", c.dump(sector), contents="an MBR with 1 partition")


def case_hfs(c, work):
    need(("hformat", "hfsutils"), ("blkid", "util-linux"))
    img = image(work, "hfs.img", 4 << 20)
    run("hformat", "-l", "KELMOHFS", img)
    same_as_blkid(c, "hformat", img, "HFS")
    # hformat leaves the Finder's volume id zero: set one, for the UUID.
    patch(img, 1024 + 0x74, bytes.fromhex("0123456789abcdef"))
    same_as_blkid(c, "hformat, a volume id set", img, "HFS")
    c.expect("hformat, never written in 4096-byte sectors", c.dump(img, "--sector-size", 4096),
             never_written="1")


def case_hfsplus(c, work):
    need(("blkid", "util-linux"))
    # Debian has no HFS+ maker: the volume header's signature, version,
    # block size and Finder id, as the layout places them.
    img = image(work, "hfsplus.img", 4 << 20)
    patch(img, 1024, b"H+\x00\x04")
    patch(img, 1024 + 40, struct.pack(">I", 4096))
    patch(img, 1024 + 0x68, bytes.fromhex("0123456789abcdef"))
    same_as_blkid(c, "an HFS+ volume header", img, "HFS+", label=False)


def case_squashfs(c, work):
    need(("mksquashfs", "squashfs-tools"), ("blkid", "util-linux"))
    tree = work / "tree"
    tree.mkdir()
    (tree / "a").write_text("kelmo\n")
    img = work / "squash.img"
    run("mksquashfs", tree, img, "-quiet", "-noappend")
    facts = same_as_blkid(c, "mksquashfs", img, "SquashFS")
    c.expect("mksquashfs", facts, never_written="1", code="none (not a boot sector)")


def case_jfs(c, work):
    need(("mkfs.jfs", "jfsutils"), ("blkid", "util-linux"))
    img = image(work, "jfs.img", 32 << 20)
    run("mkfs.jfs", "-q", "-L", "KELMOJFS", img)
    same_as_blkid(c, "mkfs.jfs", img, "JFS")


def case_reiserfs(c, work):
    need(("mkreiserfs", "reiserfsprogs"), ("blkid", "util-linux"))
    for version in ("3.6", "3.5"):
        img = image(work, "reiser.img", 40 << 20)
        run("mkreiserfs", "-q", "-f", "-f", "--format", version, "-l", "KELMORSR", img)
        same_as_blkid(c, f"mkreiserfs --format {version}", img, "ReiserFS")


def case_nilfs2(c, work):
    need(("mkfs.nilfs2", "nilfs-tools"), ("blkid", "util-linux"))
    img = image(work, "nilfs.img", 16 << 20)
    run("mkfs.nilfs2", "-q", "-L", "KELMONILFS", "-B", 16, "-b", 1024, img)
    same_as_blkid(c, "mkfs.nilfs2", img, "NILFS2")
    c.expect("mkfs.nilfs2, never written in 4096-byte sectors",
             c.dump(img, "--sector-size", 4096), never_written="1")
    patch(img, 1024 + 100, b"\x01")  # inside the CRC
    c.expect("mkfs.nilfs2 with its superblock changed", c.dump(img), name="zeros")


def case_bcache(c, work):
    need(("make-bcache", "bcache-tools"), ("blkid", "util-linux"))
    for what, option in (("a backing device", "-B"), ("a cache device", "-C")):
        img = image(work, "bcache.img", 64 << 20)
        run("make-bcache", option, img)
        same_as_blkid(c, f"make-bcache {option} ({what})", img, "bcache")


def lvm2_label(pv_id, sector):
    """A PV label as pvcreate writes it: LABELONE naming its sector, the CRC
    of the rest of the sector, "LVM2 001" and the PV's 32-character id."""
    label = bytearray(512)
    label[0:8] = b"LABELONE"
    struct.pack_into("<QII", label, 8, sector, 0, 32)
    label[24:32] = b"LVM2 001"
    label[32:64] = pv_id
    # LVM's CRC: CRC-32's polynomial from 0xF597A6CF, no final inversion.
    crc = binascii.crc32(bytes(label[20:]), 0xF597A6CF ^ 0xFFFFFFFF) ^ 0xFFFFFFFF
    struct.pack_into("<I", label, 16, crc)
    return bytes(label)


def md_superblock(at):
    """A Linux RAID superblock 1.x at byte at, with its checksum."""
    sb = bytearray(256)
    struct.pack_into("<IIII", sb, 0, 0xA92B4EFC, 1, 0, 0)
    sb[16:32] = bytes.fromhex("11223344556677889900aabbccddeeff")
    sb[32:41] = b"kelmo:md0"
    struct.pack_into("<Q", sb, 144, at // 512)
    sb[168:184] = bytes.fromhex("00112233445566778899aabbccddeeff")
    words = sum(struct.unpack("<64I", sb))
    struct.pack_into("<I", sb, 216, ((words & 0xFFFFFFFF) + (words >> 32)) & 0xFFFFFFFF)
    return bytes(sb)


def case_lvm2(c, work):
    need(("blkid", "util-linux"))
    for sector in (1, 0):
        img = image(work, "pv.img", 8 << 20)
        patch(img, sector * 512, lvm2_label(b"kelmoPVid0123456789abcdefghijklm", sector))
        what = f"an LVM2 label in sector {sector}"
        facts = same_as_blkid(c, what, img, "an LVM2 physical volume", label=False)
        # In sector 1 a 512-byte write misses it; in sector 0 it never does.
        c.expect(what, facts, never_written="1" if sector == 0 else "0")


def case_linux_raid(c, work):
    need(("blkid", "util-linux"))
    # blkid looks for RAID members on images of more than 1 MiB only.
    for at, version in ((0, "1.1"), (4096, "1.2")):
        img = image(work, "md.img", 4 << 20)
        patch(img, at, md_superblock(at))
        what = f"a Linux RAID superblock {version}"
        facts = same_as_blkid(c, what, img, f"a Linux RAID member (superblock {version})")
        c.expect(what, facts, never_written="1" if at == 0 else "0")
        c.same(f"{what}: version, as blkid", version, blkid(img).get("VERSION"))


def case_mbr_anywhere(c, work):
    need(("sfdisk", "fdisk"))
    img = image(work, "disk.img", 16 << 20)
    subprocess.run(["sfdisk", "-q", str(img)], input="label: dos\nstart=2048, size=4096, type=83\n"
                   "start=8192, type=7, bootable\n", text=True, check=True, capture_output=True)
    sector = work / "mbr.sec"
    sector.write_bytes(img.read_bytes()[:512])
    c.expect("sfdisk's MBR saved to a file", c.dump(sector), name="the MBR",
             contents="an MBR with 2 partitions", code="none (zeros)", never_written="1")


def case_intact_copies(c, work):
    need(("mkfs.fat", "dosfstools"), ("mkntfs", "ntfs-3g"), ("mkfs.exfat", "exfatprogs"))
    # A zeroed boot sector whose file system keeps its copy intact.
    fat = image(work, "fat32.img", 40 << 20)
    run("mkfs.fat", "-F", 32, "-i", "1A2B3C4D", "-n", "COPY", fat)
    ntfs = image(work, "ntfs.img", 16 << 20)
    run("mkntfs", "-F", "-Q", "-q", ntfs)
    exfat = image(work, "exfat.img", 16 << 20)
    run("mkfs.exfat", exfat)
    for what, img, place, kind in (("FAT32", fat, "6", "FAT32, volume serial 1A2B-3C4D"),
                                   ("NTFS", ntfs, "32767", "NTFS, volume serial "),
                                   ("exFAT", exfat, "12", "exFAT, volume serial ")):
        patch(img, 0, bytes(512))
        facts = c.dump(img)
        c.expect(f"{what} with its boot sector zeroed", facts, contents="zeros")
        c.same(f"{what}'s intact copy", facts.get("intact", "").startswith(f"{place} {kind}"),
               True)
        patch(img, 0, b"\x01" * 512)
        c.expect(f"{what} with its boot sector overwritten", c.dump(img), contents="unknown")
        c.same(f"{what}'s copy of an overwritten boot sector",
               c.dump(img).get("intact", "").startswith(f"{place} "), True)


# --- boot code as Debian ships it, and as its tools install it


def code_name(path):
    """The words for a file of syslinux's or ISOLINUX's: its file name."""
    if path.name.startswith("isohdp"):
        return f"syslinux isohybrid ({path.name})"
    return f"syslinux ({path.name})"


def case_syslinux_files(c, work):
    mbrs = sorted(SYSLINUX_MBR.glob("*.bin")) + sorted((SYSLINUX_MBR / "extra").glob("*.bin"))
    hybrids = sorted(ISOLINUX.glob("isohdp*.bin")) + sorted((ISOLINUX / "extra").glob("isohdp*.bin"))
    handoff = SYSLINUX_MBR / "diag" / "handoff" / "handoff.bin"
    need((str(SYSLINUX_MBR / "mbr.bin"), "syslinux-common"), (str(handoff), "syslinux-common"),
         (str(ISOLINUX / "isohdpfx.bin"), "isolinux"))
    part = [entry(0x80, 0x83, 2048, 4096)]
    for path in mbrs + hybrids:
        code = path.read_bytes()
        if path.name.startswith("altmbr"):
            code = code[:439] + b"\x02"
        facts = c.dump(disk_with(work, "code.img", code, part), "--disk")
        want = code_name(path) + (", booting partition 2" if path.name.startswith("altmbr") else "")
        c.expect(str(path), facts, code=want)
    c.expect(str(handoff), c.dump(disk_with(work, "code.img", handoff.read_bytes(), part), "--disk"),
             code="syslinux handoff.bin (a diagnostic MBR)")
    # GeoDsp's images: the one-sector MBR, and syslinux's boot sector on a raw disk.
    for name, want in (("geodsp1s", "syslinux GeoDsp (a diagnostic MBR)"),
                       ("geodspms", "syslinux (FAT boot sector)")):
        packed = SYSLINUX_MBR / "diag" / "geodsp" / f"{name}.img.xz"
        need((str(packed), "syslinux-common"))
        img = work / f"{name}.img"
        with lzma.open(packed) as f:
            img.write_bytes(f.read(BOOT_RECORD_BYTES))
        c.expect(f"{packed}, as a disk", c.dump(img, "--disk"), code=want)


def case_install_mbr(c, work):
    need(("install-mbr", "mbr"), ("sfdisk", "fdisk"))
    for what, options, code, flags in (
            ("install-mbr", [], "install-mbr (the mbr package)", "active=1 odd=0 problem=0"),
            ("install-mbr --y2kbug=utc", ["--y2kbug=utc"], "install-mbr (the mbr package)",
             "active=1 odd=0 problem=0"),
            ("install-mbr -p 2", ["-p", "2"], "install-mbr (the mbr package), booting partition 2",
             "active=1 odd=0 problem=0")):
        img = image(work, "disk.img", 8 << 20)
        subprocess.run(["sfdisk", "-q", str(img)], input="label: dos\nstart=2048, size=4096, "
                       "type=83, bootable\nstart=8192, type=83\n", text=True, check=True,
                       capture_output=True)
        run("install-mbr", *options, img)
        c.expect(what, c.dump(img, "--disk"), code=code, code_id="install-mbr", flags=flags)
    # Booting the active entry, it has none to boot here.
    patch(img, 446, b"\x00")
    run("install-mbr", "-p", "D", img)
    c.expect("install-mbr, no active entry", c.dump(img, "--disk"),
             code="install-mbr (the mbr package)", flags="active=0 odd=0 problem=1")


CASES = [case_fat, case_syslinux, case_extlinux, case_ntfs, case_exfat, case_ext, case_swap,
         case_xfs, case_btrfs, case_luks, case_f2fs, case_minix, case_udf, case_iso9660, case_hfs,
         case_hfsplus, case_squashfs, case_jfs, case_reiserfs, case_nilfs2, case_bcache,
         case_lvm2, case_linux_raid, case_mbr_anywhere, case_intact_copies, case_grub,
         case_syslinux_mbr, case_syslinux_files, case_install_mbr]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dump", required=True)
    opts = parser.parse_args()
    return run_cases("check_boot_records", CASES, Checker(opts.dump))


if __name__ == "__main__":
    sys.exit(main())
