"""Shared pieces of the end-to-end suite: the case record, disk-image
fixtures and the fixed texts of the three tools (banners, syntax texts)."""

import hashlib
import os
import struct
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple, Union

SECTOR = 512
TOOLS = ("secpull", "bootpull", "kelmo")
TARGETS = ("linux", "wine")


# --------------------------------------------------------------------------
# Byte fixtures

def pattern(tag: str, n: int = SECTOR) -> bytes:
    """n deterministic, tag-dependent bytes (a hash chain)."""
    out = b""
    block = tag.encode()
    while len(out) < n:
        block = hashlib.sha256(block).digest()
        out += block
    return out[:n]


def sector(tag: str, b510: Optional[int] = 0x55, b511: Optional[int] = 0xAA) -> bytes:
    """A 512-byte sector of tag-dependent bytes with the given bytes 510/511
    (None keeps the pattern byte)."""
    data = bytearray(pattern(tag))
    if b510 is not None:
        data[510] = b510
    if b511 is not None:
        data[511] = b511
    return bytes(data)


def entry(active=0, start=(0, 0, 0), system=0, end=(0, 0, 0), first=0, total=0) -> bytes:
    """One 16-byte partition entry; start/end are the raw entry bytes
    1..3 and 5..7."""
    return struct.pack("<BBBBBBBBII", active, *start, system, *end, first, total)


def hexbytes(text: str) -> bytes:
    return bytes.fromhex(text)


def mbr(entries=(), boot: bytes = b"", sig: bytes = b"\x55\xaa") -> bytes:
    """An MBR image: boot code (padded with zeros to 446 bytes), up to four
    16-byte entries (the rest zero) and the two signature bytes."""
    assert len(boot) <= 446 and len(entries) <= 4 and len(sig) == 2
    table = b"".join(entries) + bytes(16 * (4 - len(entries)))
    return boot + bytes(446 - len(boot)) + table + sig


class Image:
    """A device image: a size and byte chunks at offsets (zeros elsewhere).
    Large images are laid out sparse and compared without reading holes."""

    def __init__(self, size: int, chunks: Optional[Dict[int, bytes]] = None):
        self.size = size
        self.chunks = dict(chunks or {})
        for off, data in self.chunks.items():
            assert 0 <= off and off + len(data) <= size, (off, len(data), size)

    @classmethod
    def sectors(cls, count: int, secs: Dict[int, bytes]) -> "Image":
        return cls(count * SECTOR, {n * SECTOR: d for n, d in secs.items()})

    def with_bytes(self, offset: int, data: bytes) -> "Image":
        """A copy of this image with data written at offset."""
        lo, hi = offset, offset + len(data)
        keep = {}
        for off, d in self.chunks.items():
            if off + len(d) <= lo or off >= hi:
                keep[off] = d
                continue
            if off < lo:
                keep[off] = d[: lo - off]
            if off + len(d) > hi:
                keep[hi] = d[hi - off:]
        keep[lo] = data
        return Image(self.size, keep)

    def read(self, offset: int, length: int) -> bytes:
        buf = bytearray(length)
        for off, d in self.chunks.items():
            a, b = max(off, offset), min(off + len(d), offset + length)
            if a < b:
                buf[a - offset:b - offset] = d[a - off:b - off]
        return bytes(buf)

    def sector(self, n: int) -> bytes:
        return self.read(n * SECTOR, SECTOR)

    def write_to(self, path: str) -> None:
        with open(path, "wb") as f:
            f.truncate(self.size)
            for off, d in sorted(self.chunks.items()):
                f.seek(off)
                f.write(d)

    def ranges_to_check(self, path: str) -> List[Tuple[int, int]]:
        """Byte ranges that must be compared: every data extent of the file
        on disk and every chunk of this image (holes read as zeros)."""
        size = os.path.getsize(path)
        spans = [(off, off + len(d)) for off, d in self.chunks.items()]
        if size <= (64 << 20):
            spans.append((0, size))
        else:
            with open(path, "rb") as f:
                fd = f.fileno()
                pos = 0
                while pos < size:
                    try:
                        start = os.lseek(fd, pos, os.SEEK_DATA)
                    except OSError:
                        break
                    end = os.lseek(fd, start, os.SEEK_HOLE)
                    spans.append((start, end))
                    pos = end
        spans.sort()
        merged: List[Tuple[int, int]] = []
        for a, b in spans:
            if merged and a <= merged[-1][1]:
                merged[-1] = (merged[-1][0], max(merged[-1][1], b))
            else:
                merged.append((a, b))
        return merged

    def compare_file(self, path: str) -> Optional[str]:
        """None when the file holds exactly this image, else a description
        of the first difference."""
        size = os.path.getsize(path)
        if size != self.size:
            return f"size {size}, expected {self.size}"
        with open(path, "rb") as f:
            for a, b in self.ranges_to_check(path):
                pos = a
                while pos < b:
                    n = min(b - pos, 1 << 20)
                    f.seek(pos)
                    got = f.read(n)
                    want = self.read(pos, n)
                    if got != want:
                        i = next(k for k in range(n) if got[k:k + 1] != want[k:k + 1])
                        return first_difference(want, got, pos, i)
                    pos += n
        return None


def first_difference(want: bytes, got: bytes, base: int, i: int) -> str:
    row = (i // 16) * 16
    lines = [f"first difference at byte {base + i} (sector {(base + i) // SECTOR}, "
             f"offset {(base + i) % SECTOR})"]
    for r in range(max(0, row - 16), min(max(len(want), len(got)), row + 32), 16):
        lines.append(f"  {base + r:>12}  expected {want[r:r + 16].hex(' ')}")
        lines.append(f"  {'':>12}  actual   {got[r:r + 16].hex(' ')}")
    return "\n".join(lines)


# --------------------------------------------------------------------------
# Fixed texts of the tools

BANNER = {
    "kelmo": "[tarvo's MBR utility] kelmo-maintainers@example.org, Revision 1.4\n",
    "bootpull": "[tarvo's MBR utility: Bootpull] kelmo-maintainers@example.org, Revision 1.2\n",
    "secpull": "[tarvo's MBR utility] kelmo-maintainers@example.org, Revision 1.1\n",
}

_DRIVE_HELP = "        DriveNo: BIOS drive No. in Hex. 1st floppy=0, default=HD1=80\n"

SYNTAX_FMT = {
    "kelmo": "syntax: %s [-b file|-w file|-i file] [DriveNo]\n"
    + _DRIVE_HELP
    + "        -b file: Backup your MBR to file\n"
    "        -w file: Write your MBR from backup file\n"
    "        -i file: Install your bootcode in file without\n"
    "                 changing your partition table info\n",
    "bootpull": "syntax: %s Partition(1..4) [DriveNo [file=abs.sec]]\n"
    + _DRIVE_HELP
    + "        You may also get 'kelmo.os' to generate default file names\n"
    "        according to your file system type.\n"
    "\n"
    "Intro:  This program reads specified partition boot sector and then\n"
    "        save it to a (specified) file. You may copy the file to your \n"
    "        root directory (eg: C:\\), edit NTLDR's boot.ini by adding\n"
    "        entries like this:\n"
    "        C:\\FreeBSD.sec=\"FreeBSD 4.7 Release\"\n",
    "secpull": "syntax: %s [SecNo [DriveNo [file=abs.sec]]]\n" + _DRIVE_HELP,
}


def syntax(tool: str, prog: Optional[str] = None) -> str:
    return SYNTAX_FMT[tool].replace("%s", prog or tool, 1)


PROMPT = "Are you sure? y/[N] "


# --------------------------------------------------------------------------
# The case record

Bytes = Union[bytes, str]
DIR = object()  # marks a directory in a case's files


@dataclass
class Case:
    name: str                      # unique, "tool/what"
    tool: str                      # secpull | bootpull | kelmo
    args: List[str]
    out: Bytes = ""                # expected standard output, whole
    err: Bytes = ""                # expected standard error AFTER the banner line
    status: int = 0                # expected exit status (255 for -1)
    stdin: Bytes = b""
    disks: List[Optional[Image]] = field(default_factory=list)   # physical drive 0, 1, ...
    floppies: Dict[int, Image] = field(default_factory=dict)      # drive 0x00, 0x01
    files: Dict[str, object] = field(default_factory=dict)        # files in the working dir before the run
    files_after: Dict[str, Optional[Bytes]] = field(default_factory=dict)  # changes: new contents, or None = absent
    disks_after: Dict[int, Image] = field(default_factory=dict)   # changed physical drive images
    floppies_after: Dict[int, Image] = field(default_factory=dict)
    targets: Tuple[str, ...] = TARGETS
    argv0: Optional[str] = None    # program name as typed (Linux only; default the tool name)
    banner: bool = True            # prepend the tool's banner to err
    # Linux only: explicit ./sys/block layout, a list of (name, has_device, image or None);
    # when set it replaces the layout made from `disks`.
    sysblock: Optional[List[Tuple[str, bool, Optional[Image]]]] = None
    # Linux only: run with standard input on a terminal; these bytes are typed
    # before the tool starts, `stdin` is typed once the tool waits for input.
    tty_typeahead: Optional[bytes] = None
    # A fault set-up of faults.Fault: links, FIFOs, modes, closed streams, limits.
    fault: Optional[object] = None

    def expected_err(self) -> bytes:
        e = to_bytes(self.err)
        return (to_bytes(BANNER[self.tool]) + e) if self.banner else e


def to_bytes(x: Bytes) -> bytes:
    return x.encode("utf-8") if isinstance(x, str) else x


DISK_NAMES = ["sda", "sdb", "sdc", "sdd"]
