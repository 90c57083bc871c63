"""A disk that GRUB boots, made by the real tools as root: an image file of
64 MiB on a loop device (losetup --partscan), an MBR table by sfdisk with a
FAT32, an NTFS and an ext4 partition and an extended partition holding a
logical ext4 one, the file systems by mkfs, and GRUB by grub-install onto
that loop device: boot.img in sector 0, core.img in the gap after it. Its
boot directory is an ext4 image of its own on a second loop device
(GRUB's second BIOS disk, hd1), mounted in a directory of the caller's, as
GRUB cannot find where a partition of a loop device starts. Nothing but
the two loop devices is touched: the caller's ExitStack unmounts and
detaches."""

import os
import shutil
import subprocess

from harness import loop_device, partition_nodes

GRUB_INSTALL = shutil.which("grub-install") or "/usr/sbin/grub-install"
NEEDS = ("sfdisk", "partx", "mkfs.fat", "mkntfs", "mkfs.ext4", "mount", "umount", GRUB_INSTALL)
SIZE = 64 << 20
BOOT_SIZE = 16 << 20
# sectors: FAT32, NTFS, ext4 (GRUB's /boot), the extended partition and its logical one
LAYOUT = ("label: dos\nlabel-id: 0x6b656c6d\n"
          "start=2048, size=32768, type=c, bootable\n"
          "start=34816, size=16384, type=7\n"
          "start=51200, size=40960, type=83\n"
          "start=92160, size=38912, type=5\n"
          "start=94208, size=8192, type=83\n")
FAT_AT = 2048
EXTENDED_AT = 92160
FIRST_EBR = 92160


def missing():
    return [n for n in NEEDS if not (shutil.which(n) or os.path.exists(n))]


def sh(*cmd, **kw):
    return subprocess.run(list(cmd), check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kw).stdout


def unmount_later(held, mnt):
    held.callback(lambda: subprocess.run(["umount", mnt], check=False, stderr=subprocess.DEVNULL))


def make(path, boot_path, work, held):
    """The GRUB disk in the image file at path and its boot directory in
    the one at boot_path; the disk's loop device, attached (with its
    partitions) until held closes."""
    with open(path, "wb") as f:
        f.truncate(SIZE)
    sh("sfdisk", "-q", path, input=LAYOUT)
    dev = held.enter_context(loop_device(path, "--partscan"))
    fat, ntfs, ext4, logical = partition_nodes(dev, (1, 2, 3, 5))
    sh("mkfs.fat", "-F", "32", "-i", "6B656C6D", fat)
    sh("mkntfs", "-Q", "-F", "-q", "-p", "34816", ntfs)
    for node in (ext4, logical):
        sh("mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", node)
    with open(boot_path, "wb") as f:
        f.truncate(BOOT_SIZE)
    sh("mkfs.ext4", "-q", "-F", boot_path)
    boot = held.enter_context(loop_device(boot_path))
    mnt = os.path.join(work, "grub-boot")
    os.makedirs(mnt, exist_ok=True)
    sh("mount", boot, mnt)
    unmount_later(held, mnt)
    # Only onto this loop device, with the boot directory in the caller's own
    # directory; its device map names the two loop devices as BIOS disks.
    os.makedirs(f"{mnt}/boot/grub", exist_ok=True)
    with open(f"{mnt}/boot/grub/device.map", "w") as f:
        f.write(f"(hd0) {dev}\n(hd1) {boot}\n")
    sh(GRUB_INSTALL, "--target=i386-pc", f"--boot-directory={mnt}/boot", "--modules=part_msdos ext2",
       dev)
    sh("umount", mnt)
    sh("sync")
    return dev
