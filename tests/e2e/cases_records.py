"""What a boot record holds (the listing's boot code, kelmo -p N, the lines
beside a save and before a write) and boot sectors put back (kelmo -p N -b,
-w, -i), on a disk whose file systems and boot code the real tools made when
the suite started (real_formats.py)."""

import struct

from e2elib import PROMPT, Case, entry, golden, mbr, pattern
from disks import (D0, DAMAGE, identity, mbr_note, part_line, pulled, reading, saved, saved_note)
from cases_parts import LOGICAL
import real_formats as rf

R_DISK = rf.disk()
IMG = R_DISK.image
GRUB = "GRUB 2 (boot.img), next stage at sector 1"
FAT_CODE = "the non-bootable placeholder of mkfs.fat"
NTFS_CODE = "the non-bootable placeholder of mkntfs"
FAT_CONTENTS = f"FAT32, volume serial {rf.FAT_SERIAL}, label NO NAME, {rf.PART} sectors, hidden sectors {rf.FAT_AT}"


def R(name, tool, args, **kw):
    kw.setdefault("disks", [IMG])
    return Case("records/" + name, tool, args, needs=rf.NEEDS, **kw)


def view(n, first, contents, code, hidden=None, backup=None, signature="55 AA", sectors=rf.PART):
    lines = (f"Boot sector of partition {n} on drive 80 (first sector {first}, {sectors} sectors, "
             f"{sectors // 2048}.0 MiB, {sectors * 512} bytes):\n\tContents: {contents}\n\tBoot code: {code}\n")
    if hidden is not None:
        lines += f"\tHidden sectors: {hidden}\n"
    if backup is not None:
        lines += f"\tBackup copy: {backup}\n"
    return lines + f"\tBoot signature: {signature}\n"


def copy_differs(n):
    return (f"*Warning: The boot sector of partition {n} and its backup copy at sector 6 of the partition differ; "
            f"kelmo -p {n} --from-copy or --to-copy brings them together.\n")


def with_sector(n, data):
    return IMG.with_bytes(n * 512, data)


def with_mbr_code(code):
    return IMG.with_bytes(0, code[:440])


def ntfs_contents():
    return (f"NTFS, volume serial {R_DISK.ntfs_serial()}, {R_DISK.ntfs_total()} sectors, "
            f"hidden sectors {rf.NTFS_AT}")


# a FAT32 boot sector moved from elsewhere: its hidden sectors say 63
_MOVED = bytearray(R_DISK.fat[:512])
_MOVED[28:32] = struct.pack("<I", 63)
_MOVED = bytes(_MOVED)
# the FAT32 backup copy at sector 6 of the partition, damaged
_BACKUP_AT = rf.FAT_AT + 6
_DAMAGED_BACKUP = IMG.with_bytes(_BACKUP_AT * 512 + 200, bytes([IMG.sector(_BACKUP_AT)[200] ^ 0xFF]))

CASES = [
    # --- the listing: the MBR's boot code and what keeps it from booting
    R("list-grub-mbr", "kelmo", [], err=mbr_note("80", GRUB, "5EED0001"), out=golden("kelmo-list-records.out")),
    R("list-grub-next-stage-not-core", "kelmo", [], disks=[with_sector(1, bytes(512))],
      err=mbr_note("80", GRUB, "5EED0001")
      + "*Warning: The GRUB 2 boot code of drive 80 loads its next stage from sector 1, which does not hold "
      "GRUB's core.img.\n", out=golden("kelmo-list-records.out")),
    R("list-syslinux-mbr-no-active-entry", "kelmo", [],
      disks=[IMG.with_bytes(0, R_DISK.syslinux[:440]).with_bytes(446, b"\0")],
      err=mbr_note("80", "syslinux (mbr.bin)", "5EED0001")
      + "*Warning: The boot code of drive 80 starts the active partition, but no partition is active.\n",
      out=golden("kelmo-list-records-inactive.out")),

    # --- the view of a partition's boot sector
    R("view-fat32", "kelmo", ["-p", "1"],
      out=view(1, rf.FAT_AT, FAT_CONTENTS, FAT_CODE, f"{rf.FAT_AT} (the partition's start)",
               "sector 6 of the partition, the same")),
    R("view-ntfs", "kelmo", ["-p", "2"],
      out=view(2, rf.NTFS_AT, ntfs_contents(), NTFS_CODE, f"{rf.NTFS_AT} (the partition's start)",
               f"sector {R_DISK.ntfs_total()} of the partition, the same")),
    R("view-ext4", "kelmo", ["-p", "3"], out=view(3, rf.EXT_AT, "ext4", "none (zeros)", signature="missing")),
    R("view-hidden-sectors-not-the-start", "kelmo", ["-p", "1"], disks=[with_sector(rf.FAT_AT, _MOVED)],
      err=copy_differs(1),
      out=view(1, rf.FAT_AT, FAT_CONTENTS.replace(f"hidden sectors {rf.FAT_AT}", "hidden sectors 63"), FAT_CODE,
               f"63 (not the partition's start {rf.FAT_AT})", "sector 6 of the partition, differs")),
    R("view-backup-copy-differs", "kelmo", ["-p", "1"], disks=[_DAMAGED_BACKUP], err=copy_differs(1),
      out=view(1, rf.FAT_AT, FAT_CONTENTS, FAT_CODE, f"{rf.FAT_AT} (the partition's start)",
               "sector 6 of the partition, differs")),
    R("view-empty-entry", "kelmo", ["-p", "4"], err="Partition 4 of drive 80 is empty.\n", status=255),

    # --- beside a save and before a write
    R("bootpull-fat32-saved-line", "bootpull", ["1"], err=pulled(1) + reading(rf.FAT_AT)
      + saved_note(FAT_CONTENTS, FAT_CODE), out=saved(rf.FAT_AT, "80", "abs.sec"),
      files_after={"abs.sec": IMG.sector(rf.FAT_AT)}),
    R("bootpull-hidden-sectors-warned", "bootpull", ["1"], disks=[with_sector(rf.FAT_AT, _MOVED)],
      err=pulled(1) + reading(rf.FAT_AT)
      + f"*Warning: The boot sector of partition 1 says it starts at sector 63 (hidden sectors); the partition "
      f"starts at {rf.FAT_AT}.\n"
      + saved_note(FAT_CONTENTS.replace(f"hidden sectors {rf.FAT_AT}", "hidden sectors 63"), FAT_CODE),
      out=saved(rf.FAT_AT, "80", "abs.sec"), files_after={"abs.sec": _MOVED}),
    R("backup-grub-mbr-saved-line", "kelmo", ["-b", "mbr.sec"], err=saved_note("the MBR", GRUB),
      out="MBR on drive 80 saved to mbr.sec successfully (512 bytes).\n", files_after={"mbr.sec": IMG.sector(0)}),
    R("write-syslinux-mbr-says-both-codes", "kelmo", ["-w", "mbr.bin"], files={"mbr.bin": R_DISK.syslinux[:440]},
      stdin="n\n", err=DAMAGE + identity("80", IMG) + "* The partition table of drive 80 stays as it is.\n"
      "* The file holds syslinux (mbr.bin); drive 80 holds " + GRUB + ".\n"
      "*Warning: mbr.bin holds only 440 bytes; the rest of sector 0 stays as the drive has it.\n" + PROMPT,
      out="MBR not written\n"),
]

# --- boot sectors put back: -p N with -b, -w and -i
PART1 = f"* Partition 1 of drive 80: first sector {rf.FAT_AT}, {rf.PART} sectors (4.0 MiB, 4194304 bytes).\n"
PART2 = f"* Partition 2 of drive 80: first sector {rf.NTFS_AT}, {rf.PART} sectors (4.0 MiB, 4194304 bytes).\n"
UNREADABLE = "Writing a boot sector can make partition {} unreadable.\n"


def holds_file(file, part, n):
    return f"* The file holds {file}; partition {n} holds {part}.\n"


def installed_line(name, n, written):
    return (f"Bootcode from {name} installed to partition {n} of drive 80 successfully [{written} bytes of boot "
            "code written, the BPB kept]\n")


def grub_over(sector: bytes, first: int, last: int) -> bytes:
    """GRUB's boot.img with bytes first..last of a boot sector kept."""
    code = bytearray(R_DISK.grub[:512])
    code[first:last + 1] = sector[first:last + 1]
    return bytes(code)


_FAT_SECTOR = IMG.sector(rf.FAT_AT)
_NTFS_SECTOR = IMG.sector(rf.NTFS_AT)
_FAT_WITH_GRUB = grub_over(_FAT_SECTOR, 3, 89)
_NTFS_WITH_GRUB = grub_over(_NTFS_SECTOR, 3, 83)
_NTFS_COPY = rf.NTFS_AT + R_DISK.ntfs_total()

CASES += [
    R("p1-backup-as-bootpull", "kelmo", ["-p", "1", "-b", "p1.sec"], err=saved_note(FAT_CONTENTS, FAT_CODE),
      out="Boot sector of partition 1 on drive 80 saved to p1.sec successfully (512 bytes).\n",
      files_after={"p1.sec": _FAT_SECTOR}),
    # its own saved sector back: no warning, the same bytes, the read-back said
    R("p1-write-own-sector", "kelmo", ["-p", "1", "-w", "p1.sec"], files={"p1.sec": _FAT_SECTOR}, stdin="y\n",
      err=UNREADABLE.format(1) + identity("80", IMG) + PART1
      + holds_file("FAT32, boot code " + FAT_CODE, "FAT32, boot code " + FAT_CODE, 1)
      + "* Partition 1 keeps a backup copy of its boot sector at its sector 6; the copy is left as it is (it is "
      "the same as the file).\n" + PROMPT + f"* Partition 1 now holds FAT32, boot code {FAT_CODE}.\n",
      out="Boot sector from p1.sec wrote to partition 1 of drive 80 successfully\n"),
    R("p2-write-fat32-sector-warned-answered-no", "kelmo", ["-p", "2", "-w", "p1.sec"],
      files={"p1.sec": _FAT_SECTOR}, stdin="n\n",
      err=UNREADABLE.format(2) + identity("80", IMG) + PART2
      + holds_file("FAT32, boot code " + FAT_CODE, "NTFS, boot code " + NTFS_CODE, 2)
      + "*Warning: The file's boot sector is of another file system than partition 2 holds (FAT32; the "
      "partition holds NTFS);\n*Warning: after this write the partition may not mount.\n"
      f"*Warning: The file's boot sector says its partition starts at sector {rf.FAT_AT} (hidden sectors); "
      f"partition 2 starts at {rf.NTFS_AT}, so DOS and Windows boot code will read the wrong sectors.\n"
      f"* Partition 2 keeps a backup copy of its boot sector at its sector {R_DISK.ntfs_total()}; the copy is "
      "left as it is (it then differs).\n" + PROMPT, out="Boot sector not written\n"),
    R("p1-write-short-file-refused", "kelmo", ["-p", "1", "-w", "short.sec"], files={"short.sec": bytes(100)},
      err="short.sec holds 100 bytes; a boot sector holds 512.\n", status=1),
    # GRUB's code into FAT32 and NTFS: the BPB stays, the copy with it
    R("p1-install-grub-keeps-bpb", "kelmo", ["-p", "1", "-i", "boot.img"], files={"boot.img": R_DISK.grub},
      err=identity("80", IMG) + PART1 + holds_file(f"unknown contents, boot code {GRUB}", "FAT32, boot code "
                                                   + FAT_CODE, 1)
      + f"* Partition 1 now holds FAT32, boot code {GRUB}.\n", out=installed_line("boot.img", 1, 425),
      disks_after={0: with_sector(rf.FAT_AT, _FAT_WITH_GRUB).with_bytes(_BACKUP_AT * 512, _FAT_WITH_GRUB)},
      check=rf.file_system_check(["fsck.fat", "-n"], rf.FAT_AT)),
    R("p2-install-grub-keeps-bpb", "kelmo", ["-p", "2", "-i", "boot.img"], files={"boot.img": R_DISK.grub},
      err=identity("80", IMG) + PART2 + holds_file(f"unknown contents, boot code {GRUB}", "NTFS, boot code "
                                                   + NTFS_CODE, 2)
      + f"* Partition 2 now holds NTFS, boot code {GRUB}.\n", out=installed_line("boot.img", 2, 431),
      disks_after={0: with_sector(rf.NTFS_AT, _NTFS_WITH_GRUB).with_bytes(_NTFS_COPY * 512, _NTFS_WITH_GRUB)},
      check=rf.file_system_check(["ntfsfix", "-n"], rf.NTFS_AT)),
    R("p2-install-fat32-code-refused", "kelmo", ["-p", "2", "-i", "p1.sec"], files={"p1.sec": _FAT_SECTOR},
      err="Partition 2 of drive 80 holds NTFS; the file's boot code is made for FAT32 and does not run there.\n",
      status=2),
    R("p3-install-refused-no-bpb", "kelmo", ["-p", "3", "-i", "boot.img"], files={"boot.img": R_DISK.grub},
      err="Partition 3 of drive 80 holds ext4, not a FAT or NTFS boot sector;\n"
      "-i installs boot code only there (use -w to write a whole sector).\n", status=2),
    # what is never written: a partition table sector, a file system's header
    R("p2-write-extended-entry-refused", "kelmo", ["-p", "2", "-w", "p1.sec"], disks=[LOGICAL],
      files={"p1.sec": _FAT_SECTOR},
      err="Partition 2 of drive 80 begins with an extended boot record, not a boot sector; kelmo does not "
      "write it.\n", status=2),
    R("p3-write-over-swap-refused", "kelmo", ["-p", "3", "-w", "p1.sec"], disks=[R_DISK.with_swap()],
      files={"p1.sec": _FAT_SECTOR},
      err="Partition 3 of drive 80 begins with Linux swap, not a boot sector; kelmo does not write it.\n",
      status=2),
    R("p1-dry-run-of-install", "kelmo", ["-p", "1", "-n", "-i", "boot.img"], files={"boot.img": R_DISK.grub},
      err=identity("80", IMG) + PART1 + holds_file(f"unknown contents, boot code {GRUB}", "FAT32, boot code "
                                                   + FAT_CODE, 1)
      + "* Nothing was written (dry run).\n", out="Bootcode not installed\n"),
]
