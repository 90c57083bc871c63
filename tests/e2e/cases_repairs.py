"""The repairs from the copies a disk keeps: kelmo -p N --from-copy and
--to-copy on the file systems the real tools make when the suite starts
(FAT32, NTFS and ext4 of real_formats.py, an exFAT here), and
--gpt-from-backup and --gpt-from-primary on a GUID partition table that
sgdisk makes; each checked after the write by the file system's own check
or by sgdisk -v and partx."""

import os
import shutil
import struct
import subprocess
import tempfile
import zlib

from e2elib import PROMPT, Case, Image, entry, golden, mbr, syntax
from disks import D0, identity, mbr_note
from cases_records import grub_over
import real_formats as rf

# --------------------------------------------------------------------------
# The fixtures, made by the real tools

R_DISK = rf.disk()
IMG = R_DISK.image
FAT, NTFS, EXT = rf.FAT_AT, rf.NTFS_AT, rf.EXT_AT
NTFS_COPY = R_DISK.ntfs_total()  # NTFS's copy: the partition's last sector
PART = rf.PART

EXFAT_NEEDS = (("mkfs.exfat", "exfatprogs"), ("fsck.exfat", "exfatprogs"))
GPT_NEEDS = (("sgdisk", "gdisk"), ("partx", "util-linux"))


def _made(needs, make, size):
    """The image make() returns where the tools are there, else zeros."""
    if not all(shutil.which(w) or os.path.exists(w) for w, _ in needs):
        return Image(size)
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "made.img")
        with open(path, "wb") as f:
            f.truncate(size)
        make(path)
        with open(path, "rb") as f:
            return Image(size, rf._chunks(f.read(), 0))


def _run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# exFAT in the one partition of a disk, at 2048
EXFAT_AT = 2048


def _exfat_partition(path):
    _run("mkfs.exfat", path)


_EXFAT_FS = _made(EXFAT_NEEDS, _exfat_partition, PART * 512)
EXFAT = Image((EXFAT_AT + PART) * 512, {0: mbr([entry(0, (0, 0, 0), 0x07, (0, 0, 0), EXFAT_AT, PART)]),
                                        **{EXFAT_AT * 512 + off: d for off, d in _EXFAT_FS.chunks.items()}})

# A GPT of 8192 sectors, its GUIDs given so that the runs agree
GPT_SECTORS = 8192
GPT_LAST = GPT_SECTORS - 1
GPT_BACKUP_ARRAY = GPT_LAST - 32


def _gpt(path):
    _run("sgdisk", "-U", "5E1F0000-0000-4000-8000-00000000D15C",
         "-n", "1:2048:4095", "-t", "1:ef00", "-c", "1:EFI system", "-u", "1:5E1F0001-0000-4000-8000-000000000001",
         "-n", "2:4096:0", "-t", "2:8300", "-c", "2:root", "-u", "2:5E1F0002-0000-4000-8000-000000000002", path)


GPT = _made(GPT_NEEDS, _gpt, GPT_SECTORS * 512)
NO_PRIMARY = GPT.with_bytes(512, bytes(33 * 512))
NO_BACKUP = GPT.with_bytes(GPT_BACKUP_ARRAY * 512, bytes(33 * 512))


def _with_other_name(image):
    """The GPT with the backup's first entry renamed, both its CRC-32s made anew."""
    array = bytearray(image.read(GPT_BACKUP_ARRAY * 512, 32 * 512))
    array[56:56 + 8] = "boot".encode("utf-16-le")
    header = bytearray(image.read(GPT_LAST * 512, 512))
    header[88:92] = struct.pack("<I", zlib.crc32(array[:128 * 128]))
    header[16:20] = bytes(4)
    header[16:20] = struct.pack("<I", zlib.crc32(header[:92]))
    return image.with_bytes(GPT_BACKUP_ARRAY * 512, bytes(array)).with_bytes(GPT_LAST * 512, bytes(header))


HALVES_DIFFER = _with_other_name(GPT) if GPT.chunks else GPT

# FAT32 of 4096-byte sectors on a disk of them: its three boot sectors are
# whole logical sectors
K4_AT, K4_SECTORS = 256, 2048


def _fat32_4k(path):
    _run("mkfs.fat", "-F", "32", "-S", "4096", "-s", "1", "-h", str(K4_AT), "-i", "4B344B34", path)


_K4_FS = _made(rf.NEEDS, _fat32_4k, K4_SECTORS * 4096)
K4 = Image((K4_AT + K4_SECTORS) * 4096, {0: mbr([entry(0, (0, 0, 0), 0x0C, (0, 0, 0), K4_AT, K4_SECTORS)]),
                                         **{K4_AT * 4096 + off: d for off, d in _K4_FS.chunks.items()}})


def zeroed(image, sector, count):
    return image.with_bytes(sector * 512, bytes(count * 512))


def flipped(image, at):
    return image.with_bytes(at, bytes([image.read(at, 1)[0] ^ 0xFF]))


# FAT32's copy of sectors 0-2 at 6-8 whose hidden sectors say 63
_MISFIT = IMG.with_bytes((FAT + 6) * 512 + 28, struct.pack("<I", 63))
# partition 1's boot sector as -p 1 -w of another FAT32 sector leaves it: its
# BPB, GRUB's boot code
AFTER_WRITE = IMG.with_bytes(FAT * 512, grub_over(IMG.sector(FAT), 3, 89) if R_DISK.ok else bytes(512))
# and --to-copy after it: the copy holds sectors 0-2 again
BOTH_OTHER = AFTER_WRITE.with_bytes((FAT + 6) * 512, AFTER_WRITE.read(FAT * 512, 3 * 512))

# --------------------------------------------------------------------------
# The expected texts

FAT_HOLDS = "FAT32, boot code the non-bootable placeholder of mkfs.fat"
NTFS_HOLDS = "NTFS, boot code the non-bootable placeholder of mkntfs"
ZEROS = "zeros, boot code none (zeros)"
GRUB = "GRUB 2 (boot.img), next stage at sector 1"
YES = "* Answered yes (--yes).\n"
DRY = "* Nothing was written (dry run).\n"
SYSTEM_KEEPS = ""  # an image has no system view to check


def R(name, args, **kw):
    kw.setdefault("disks", [IMG])
    kw["needs"] = rf.NEEDS + kw.get("needs", ())
    return Case("repairs/" + name, "kelmo", args, **kw)


def before_copy(n, first, copy_at, copy, boot, image=IMG, warning=""):
    """The lines of --from-copy and --to-copy before the question."""
    return (identity("80", image)
            + f"* Partition {n} of drive 80: first sector {first}, {PART} sectors (4.0 MiB, 4194304 bytes).\n"
            + f"* The backup copy at sector {copy_at} of the partition holds {copy}; the boot sector holds {boot}.\n"
            + warning + f"Writing a boot sector can make partition {n} unreadable.\n")


def from_copy_line(n):
    return f"Boot sector of partition {n} on drive 80 written from its backup copy successfully\n"


def refused(n, reason):
    return dict(err=f"Partition {n} of drive 80: {reason}; nothing was written.\n", status=2)


def gpt_before(target, damage, source, at, partitions, first, last, header):
    return (identity("80", GPT) + f"* The {target} GPT of drive 80 is damaged ({damage}); the {source} at sector {at} "
            f"is valid, with {partitions} partitions.\n"
            f"* The new {target} GPT takes sectors {first} to {last}, its header at sector {header}.\n"
            "Writing a GUID partition table can make drive 80's partitions unreadable.\n")


PRIMARY_MISSING = ("*Warning: The primary GPT of drive 80 is damaged (its header is missing); the partitions are "
                   f"read from the backup at sector {GPT_LAST}: kelmo --gpt-from-backup rebuilds it.\n")
BACKUP_MISSING = ("*Warning: The backup GPT of drive 80 is damaged (its header is missing); the partitions are "
                  "read from the primary at sector 1: kelmo --gpt-from-primary rebuilds it.\n")


def tool_checks(*commands):
    """A check of a case: each command, given the path of drive 80's image,
    ends with status 0 and prints what its test wants."""
    def check(_out, _err, root):
        path = os.path.join(root, "disks", "disk80.img")
        problems = []
        for command, wants in commands:
            run = subprocess.run(command + [path], capture_output=True, text=True)
            if run.returncode != 0 or not wants(run.stdout):
                problems.append(f"{' '.join(command)}: status {run.returncode}\n{run.stdout}{run.stderr}")
        return problems
    return check


def _old_partitions(text):
    """partx --show lists the two partitions sgdisk made, with their names."""
    rows = [line.split() for line in text.splitlines()[1:]]
    return [r[:4] for r in rows] == [["1", "2048", "4095", "2048"], ["2", "4096", str(GPT_LAST - 33), str(GPT_LAST - 33 - 4095)]] \
        and "EFI system" in text and "root" in text


GPT_HEALTHY = tool_checks((["sgdisk", "-v"], lambda out: "No problems found" in out),
                          (["partx", "--show"], _old_partitions))


def G(name, args, disk, **kw):
    return Case("repairs/" + name, "kelmo", args, disks=[disk], needs=GPT_NEEDS, **kw)


CASES = [
    # --- a boot sector put back from its file system's copy, checked by the file system's own tool
    R("fat32-from-copy", ["-p", "1", "--from-copy", "--yes"], disks=[zeroed(IMG, FAT, 3)],
      err=before_copy(1, FAT, 6, FAT_HOLDS, ZEROS, zeroed(IMG, FAT, 3)) + YES
      + f"* Partition 1 now holds {FAT_HOLDS}.\n", out=from_copy_line(1), disks_after={0: IMG},
      check=rf.file_system_check(["fsck.fat", "-n"], FAT)),
    R("ntfs-from-copy", ["-p", "2", "--from-copy", "--yes"], disks=[zeroed(IMG, NTFS, 1)],
      err=before_copy(2, NTFS, NTFS_COPY, NTFS_HOLDS, ZEROS, zeroed(IMG, NTFS, 1)) + YES
      + f"* Partition 2 now holds {NTFS_HOLDS}.\n", out=from_copy_line(2), disks_after={0: IMG},
      check=rf.file_system_check(["ntfsfix", "-n"], NTFS)),
    R("exfat-from-copy", ["-p", "1", "--from-copy", "--yes"], disks=[zeroed(EXFAT, EXFAT_AT, 12)],
      needs=EXFAT_NEEDS, err=before_copy(1, EXFAT_AT, 12, "exFAT, boot code none (zeros)", ZEROS,
                                         zeroed(EXFAT, EXFAT_AT, 12)) + YES
      + "* Partition 1 now holds exFAT, boot code none (zeros).\n", out=from_copy_line(1), disks_after={0: EXFAT},
      check=rf.file_system_check(["fsck.exfat", "-n"], EXFAT_AT)),
    # a boot sector that is valid and only differs: said, and the question
    R("fat32-from-copy-json", ["-p", "1", "--from-copy", "--json", "--yes"], disks=[zeroed(IMG, FAT, 3)],
      err=before_copy(1, FAT, 6, FAT_HOLDS, ZEROS, zeroed(IMG, FAT, 3)) + YES
      + f"* Partition 1 now holds {FAT_HOLDS}.\n", out=golden("kelmo-repairs-from-copy.json"), disks_after={0: IMG}),
    R("fat32-valid-boot-sector-from-copy-answered-no", ["-p", "1", "--from-copy"], disks=[AFTER_WRITE], stdin="n\n",
      err=before_copy(1, FAT, 6, FAT_HOLDS, f"FAT32, boot code {GRUB}", AFTER_WRITE,
                      "*Warning: The boot sector of partition 1 is a valid FAT32; the copy replaces it.\n") + PROMPT,
      out="Boot sector not written\n"),
    R("fat32-4096-byte-sectors-from-copy", ["-p", "1", "--from-copy", "--yes"], disks=[],
      device_map="80/4096 disks/k4.img\n", map_images={"disks/k4.img": zeroed(K4, K4_AT * 8, 3 * 8)},
      map_images_after={"disks/k4.img": K4},
      err="* Drive 80 has 4096-byte sectors.\n" + identity("80", K4, "../disks/k4.img")
      + f"* Partition 1 of drive 80: first sector {K4_AT}, {K4_SECTORS} sectors (8.0 MiB, 8388608 bytes).\n"
      f"* The backup copy at sector 6 of the partition holds {FAT_HOLDS}; the boot sector holds {ZEROS}.\n"
      "Writing a boot sector can make partition 1 unreadable.\n" + YES + f"* Partition 1 now holds {FAT_HOLDS}.\n",
      out=from_copy_line(1)),
    R("fat32-from-copy-dry-run", ["-p", "1", "-n", "--from-copy", "--yes"], disks=[zeroed(IMG, FAT, 3)],
      err=before_copy(1, FAT, 6, FAT_HOLDS, ZEROS, zeroed(IMG, FAT, 3)) + DRY, out="Boot sector not written\n"),

    # --- the other way, after -p 1 -w: the copy takes the new boot sector, and the view says so
    R("fat32-to-copy-after-a-write", ["-p", "1", "--to-copy", "--yes"], disks=[AFTER_WRITE],
      err=before_copy(1, FAT, 6, FAT_HOLDS, f"FAT32, boot code {GRUB}", AFTER_WRITE,
                      "*Warning: The backup copy of partition 1 is a valid FAT32; the boot sector replaces it.\n")
      + YES, out="Backup copy of partition 1 on drive 80 written from its boot sector successfully\n",
      disks_after={0: BOTH_OTHER}, check=rf.file_system_check(["fsck.fat", "-n"], FAT)),
    R("fat32-view-after-to-copy-the-same", ["-p", "1"], disks=[BOTH_OTHER],
      out=golden("kelmo-repairs-view-after-to-copy.out")),
    R("fat32-the-same-nothing-to-write", ["-p", "1", "--to-copy"],
      err="* Partition 1: the boot sector and its backup copy are the same; nothing to write.\n"),

    # --- refused before the question
    R("exfat-copy-checksum-refused", ["-p", "1", "--from-copy", "--yes"], needs=EXFAT_NEEDS,
      disks=[flipped(zeroed(EXFAT, EXFAT_AT, 12), (EXFAT_AT + 12) * 512 + 300)],
      **refused(1, "the checksum of its backup boot region at sector 12 differs")),
    R("fat32-copy-bpb-misfit-refused", ["-p", "1", "--from-copy"], disks=[zeroed(_MISFIT, FAT, 3)],
      **refused(1, "the BPB of its backup copy at sector 6 does not fit the partition")),
    R("ext4-other-kind-refused", ["-p", "3", "--from-copy"],
      **refused(3, "it holds ext4, which keeps no backup copy of its boot sector")),
    R("ntfs-damaged-boot-sector-to-copy-refused", ["-p", "2", "--to-copy"], disks=[zeroed(IMG, NTFS, 1)],
      **refused(2, "its boot sector is not a valid FAT32, NTFS or exFAT boot sector")),

    # --- a GUID partition table: the listing names the repair, which gives back what sgdisk made
    G("gpt-list-primary-zeroed", [], NO_PRIMARY, err=mbr_note("80", "none (zeros)") + PRIMARY_MISSING,
      out=golden("kelmo-repairs-list-gpt.out")),
    G("gpt-list-backup-zeroed", [], NO_BACKUP, err=mbr_note("80", "none (zeros)") + BACKUP_MISSING,
      out=golden("kelmo-repairs-list-gpt.out")),
    G("gpt-from-backup", ["--gpt-from-backup", "--yes"], NO_PRIMARY,
      err=PRIMARY_MISSING + gpt_before("primary", "its header is missing", "backup", GPT_LAST, 2, 1, 33, 1) + YES,
      out="The primary GPT of drive 80 was rebuilt from its backup successfully\n", disks_after={0: GPT},
      check=GPT_HEALTHY),
    G("gpt-from-primary", ["--gpt-from-primary", "--yes"], NO_BACKUP,
      err=BACKUP_MISSING + gpt_before("backup", "its header is missing", "primary", 1, 2, GPT_BACKUP_ARRAY, GPT_LAST,
                                      GPT_LAST) + YES,
      out="The backup GPT of drive 80 was rebuilt from its primary successfully\n", disks_after={0: GPT},
      check=GPT_HEALTHY),
    G("gpt-from-backup-json", ["--gpt-from-backup", "--json", "--yes"], NO_PRIMARY,
      err=PRIMARY_MISSING + gpt_before("primary", "its header is missing", "backup", GPT_LAST, 2, 1, 33, 1) + YES,
      out=golden("kelmo-repairs-gpt-from-backup.json"), disks_after={0: GPT}),
    G("gpt-from-primary-dry-run", ["--gpt-from-primary", "-n"], NO_BACKUP,
      err=BACKUP_MISSING + gpt_before("backup", "its header is missing", "primary", 1, 2, GPT_BACKUP_ARRAY, GPT_LAST,
                                      GPT_LAST) + DRY, out="Backup GPT not written\n"),
    G("gpt-halves-agree-nothing-to-write", ["--gpt-from-primary"], GPT,
      err="* Drive 80: the primary GPT and its backup agree; nothing to write.\n"),
    G("gpt-damaged-source-refused", ["--gpt-from-backup"], NO_BACKUP,
      err=BACKUP_MISSING + f"Drive 80: the backup GPT at sector {GPT_LAST} is damaged (its header is missing); "
      "nothing was written.\n", status=2),
    G("gpt-both-halves-valid-refused", ["--gpt-from-backup", "--yes"], HALVES_DIFFER,
      err="Drive 80: both halves of its GPT are valid and differ; choose between them with a partition editor; "
      "nothing was written.\n", status=2),
    G("gpt-without-protective-mbr-refused", ["--gpt-from-backup"], NO_PRIMARY.with_bytes(446, bytes(16)),
      err="Drive 80: sector 0 holds no protective MBR (no entry of type EE); nothing was written.\n", status=2),
]

# --- the options they go with: -p N for the boot sectors, none for a GPT, no other action or view
COMBINATIONS = [
    ("from-copy-needs-p", ["--from-copy"], "option '--from-copy' needs -p N"),
    ("to-copy-needs-p", ["--to-copy", "--json"], "option '--to-copy' needs -p N"),
    ("gpt-takes-no-p", ["-p", "1", "--gpt-from-primary"],
     "option '--gpt-from-primary' rebuilds the drive's GUID partition table; it takes no -p"),
    ("two-repairs", ["-p", "1", "--from-copy", "--to-copy"], "options '--from-copy' and '--to-copy' cannot be combined"),
    ("repair-beside-write", ["-w", "f.sec", "--gpt-from-backup"],
     "options '-w' and '--gpt-from-backup' cannot be combined"),
    ("view-beside-repair", ["--gpt-from-backup", "--table"],
     "options '--gpt-from-backup' and '--table' cannot be combined"),
]
CASES += [Case("repairs/" + name, "kelmo", args, disks=[D0], err=f"kelmo: {line}\n" + syntax("kelmo"), status=255)
          for name, args, line in COMBINATIONS]
