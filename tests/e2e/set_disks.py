"""Disks and files of the set cases (kelmo --backup-all, --compare,
--restore-all), made when the suite runs: the real-format MBR disk of
real_formats.py with an extended partition, that disk after an installer
ran, a GPT disk that sgdisk lays out with a BIOS boot partition and an EFI
system partition, and the set file that kelmo must write of a disk, built
here from the disk's own bytes and the records the case names."""

import json
import os
import struct
import subprocess
import tempfile
import zlib

import e2elib
import real_formats as rf
from e2elib import Image, Text, entry, made, mbr, pattern

EPOCH = 1767225600  # SOURCE_DATE_EPOCH of every case: 2026-01-01T00:00:00Z
SAVED = "2026-01-01T00:00:00Z"
ENV = {"SOURCE_DATE_EPOCH": str(EPOCH)}
SGDISK_NEEDS = (("sgdisk", "gdisk"),)

# The extended partition after the three of real_formats.py: its EBR, and
# logical partition 5 in its first half.
EXT_START = rf.EXT_AT + rf.PART
EXT_SIZE = 2048
LOGICAL_SIZE = 1023
SECOND_EBR = EXT_START + 1024


def ebr(entries):
    return mbr(entries)


def with_extended(image: Image) -> Image:
    table = image.read(446, 48) + entry(0, (0, 0, 0), 0x05, (0, 0, 0), EXT_START, EXT_SIZE)
    first = ebr([entry(0, (0, 0, 0), 0x83, (0, 0, 0), 1, LOGICAL_SIZE)])
    return image.with_bytes(446, table).with_bytes(EXT_START * 512, first)


MBR_DISK = with_extended(rf.disk().image)

# An installer ran: new boot code in sector 0 (syslinux's mbr.bin) and a new
# next stage in the gap, its own code in partition 1's boot sector, and
# logical partition 6 in the second half of the extended partition.
NEW_GAP = pattern("installer's next stage", 8 * 512)
P1_CODE_AT = rf.FAT_AT * 512 + 90


def installed(image: Image) -> Image:
    link = entry(0, (0, 0, 0), 0x05, (0, 0, 0), SECOND_EBR - EXT_START, EXT_SIZE - 1024)
    first = ebr([entry(0, (0, 0, 0), 0x83, (0, 0, 0), 1, LOGICAL_SIZE), link])
    second = ebr([entry(0, (0, 0, 0), 0x83, (0, 0, 0), 1, LOGICAL_SIZE)])
    return (image.with_bytes(0, rf.disk().syslinux[:440]).with_bytes(512, NEW_GAP)
            .with_bytes(P1_CODE_AT, pattern("installer's boot sector", 420))
            .with_bytes(EXT_START * 512, first).with_bytes(SECOND_EBR * 512, second))


INSTALLED = installed(MBR_DISK) if rf.disk().ok else MBR_DISK


def _run(*args, **kw):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


GPT_SECTORS = 12288
ESP_AT, ESP_SIZE = 2048, 8192


def _gpt_disk() -> Image:
    """sgdisk's GPT: a BIOS boot partition (34-2047) holding GRUB's
    diskboot.img and an EFI system partition with FAT32 (mkfs.fat)."""
    if not rf.disk().ok or not all(os.path.exists(w) or _which(w) for w, _ in SGDISK_NEEDS):
        return Image(GPT_SECTORS * 512)
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "gpt.img")
        with open(path, "wb") as f:
            f.truncate(GPT_SECTORS * 512)
        _run("sgdisk", "-a", "1", "-n", "1:34:2047", "-t", "1:EF02", "-c", "1:BIOS boot",
             "-n", f"2:{ESP_AT}:{ESP_AT + ESP_SIZE - 1}", "-t", "2:EF00", "-c", "2:EFI system", path)
        esp = os.path.join(d, "esp.img")
        with open(esp, "wb") as f:
            f.truncate(ESP_SIZE * 512)
        _run("mkfs.fat", "-F", "32", "-s", "1", "-h", str(ESP_AT), "-i", "5EED0E5F", esp)
        with open(path, "r+b") as f, open(esp, "rb") as e:
            f.seek(ESP_AT * 512)
            f.write(e.read())
            f.seek(34 * 512)
            f.write(rf.disk().diskboot)
        with open(path, "rb") as f:
            data = f.read()
    chunks = {off: data[off:off + 4096] for off in range(0, len(data), 4096) if data[off:off + 4096].strip(b"\0")}
    return Image(len(data), chunks)


def _which(name):
    from shutil import which
    return which(name)


GPT_DISK = _gpt_disk()
NEEDS = rf.NEEDS
GPT_NEEDS = rf.NEEDS + SGDISK_NEEDS


# --- the set file


def tar_member(name: str, data: bytes) -> bytes:
    """A ustar member as kelmo writes it: mode 0644, owner 0:0, EPOCH."""
    header = bytearray(512)
    header[0:len(name)] = name.encode()

    def octal(at, size, value):
        header[at:at + size] = b"%0*o\0" % (size - 1, value)
    octal(100, 8, 0o644)
    octal(108, 8, 0)
    octal(116, 8, 0)
    octal(124, 12, len(data))
    octal(136, 12, EPOCH)
    header[156:157] = b"0"
    header[257:265] = b"ustar\x0000"
    octal(329, 8, 0)
    octal(337, 8, 0)
    header[148:156] = b" " * 8
    header[148:156] = b"%06o\0 " % sum(header)
    return bytes(header) + data + bytes(-len(data) % 512)


class Record:
    """One record of a set: where it is, what it is called and holds."""

    def __init__(self, name, kind, first, sectors, what, holds, contents, boot_code, partition=None):
        self.name, self.kind, self.first, self.sectors = name, kind, first, sectors
        self.member = f"{first:020d}-{what}.bin"
        self.holds, self.contents, self.boot_code, self.partition = holds, contents, boot_code, partition


def manifest(image: Image, records, table, guid=None, path="../disks/disk80.img") -> bytes:
    drive = {"number": 128, "path": path, "size": image.size, "sector_size": 512, "sectors": image.size // 512,
             "disk_signature": f"{int.from_bytes(image.read(440, 4), 'little'):08X}", "disk_guid": guid,
             "table": table}
    listed = [{"member": r.member, "name": r.name, "kind": r.kind, "first": r.first, "sectors": r.sectors,
               "partition": r.partition, "holds": r.holds, "contents": r.contents, "boot_code": r.boot_code,
               "crc32": f"{zlib.crc32(image.read(r.first * 512, r.sectors * 512)):08X}"} for r in records]
    document = {"format": "kelmo-set", "version": 1, "kelmo": e2elib.VERSION, "saved": SAVED, "drive": drive,
                "records": listed}
    return (json.dumps(document, indent=2, ensure_ascii=False) + "\n").encode()


def set_bytes(image: Image, records, table, guid=None, damaged=None, path="../disks/disk80.img") -> bytes:
    """The set kelmo writes of the image; damaged: a record whose bytes
    have one bit flipped after the manifest took their CRC-32."""
    out = tar_member("kelmo-set.json", manifest(image, records, table, guid, path))
    for r in records:
        data = bytearray(image.read(r.first * 512, r.sectors * 512))
        if r is damaged:
            data[0] ^= 1
        out += tar_member(r.member, bytes(data))
    return out + bytes(1024)


def set_file(image: Image, records, table, guid=None, damaged=None) -> Text:
    return made(lambda: set_bytes(image, records, table, guid, damaged))


def gpt_guid(image: Image) -> str:
    """The disk GUID of the primary header, as kelmo writes GUIDs."""
    raw = image.read(512 + 56, 16)
    a, b, c = struct.unpack_from("<IHH", raw)
    return f"{a:08X}-{b:04X}-{c:04X}-{raw[8:10].hex().upper()}-{raw[10:16].hex().upper()}"
