"""Shared pieces of the end-to-end suite: the case record, disk-image
fixtures, expected texts (golden files under expected/) and the banners."""

import hashlib
import os
import struct
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Tuple, Union

SECTOR = 512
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
        size = size_of(path)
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
        size = size_of(path)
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


def size_of(path: str) -> int:
    """The length of a file, or of a block device (which stat gives as 0)."""
    with open(path, "rb") as f:
        return f.seek(0, os.SEEK_END)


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

# The contact is a build option and the version the project's: the runner
# sets CONTACT from its --contact and VERSION from the build tree before any
# text is rendered.
CONTACT = ""
VERSION = ""
_TITLE = {
    "kelmo": ("[tarvo's MBR utility]", "1.4"),
    "bootpull": ("[tarvo's MBR utility: Bootpull]", "1.2"),
    "secpull": ("[tarvo's MBR utility]", "1.1"),
}


class _Contact:
    pass


class _Version:
    pass


def banner(tool: str) -> "Text":
    title, revision = _TITLE[tool]
    return Text([f"{title} ", _Contact(), f", Revision {revision}\n"])


# --------------------------------------------------------------------------
# Expected texts: literal parts and golden files

EXPECTED_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "expected")
_golden_cache: Dict[str, Optional[bytes]] = {}
_golden_learned: Dict[str, bytes] = {}


class Text:
    """An expected output made of literal parts and golden files; `+` joins
    it with strings, bytes and other Texts."""

    def __init__(self, parts):
        self.parts = tuple(parts)

    def __add__(self, other):
        return Text(self.parts + _parts(other))

    def __radd__(self, other):
        return Text(_parts(other) + self.parts)


class Golden:
    """The contents of expected/NAME; `prog` shows another program name in
    its syntax line (such a use never rewrites the file)."""

    def __init__(self, name: str, prog: Optional[str] = None):
        self.name, self.prog = name, prog

    def render(self) -> Optional[bytes]:
        if self.name not in _golden_cache:
            try:
                with open(os.path.join(EXPECTED_DIR, self.name), "rb") as f:
                    _golden_cache[self.name] = f.read()
            except FileNotFoundError:
                _golden_cache[self.name] = None
        data = _golden_cache[self.name]
        if data is not None and self.prog is not None:
            tool = self.name.split(".")[0]
            data = data.replace(f"syntax: {tool} ".encode(), f"syntax: {self.prog} ".encode(), 1)
        return data


class Slot:
    """A text the layout decides, such as the path that stands behind a
    drive ("dev80"): the runner sets SLOTS for each case; a slot the layout
    leaves alone shows its default."""

    def __init__(self, name: str, default: Optional[str] = None):
        self.name, self.default = name, default


def slot(name: str, default: Optional[str] = None) -> "Text":
    return Text([Slot(name, default)])


class Made:
    """Bytes that a function makes when they are compared, once the runner
    has set what they depend on (VERSION)."""

    def __init__(self, make: Callable[[], bytes]):
        self.make = make


def made(make: Callable[[], bytes]) -> "Text":
    return Text([Made(make)])


SLOTS: Dict[str, str] = {}


def golden(name: str, prog: Optional[str] = None) -> Text:
    return Text([Golden(name, prog)])


def _parts(x) -> tuple:
    return x.parts if isinstance(x, Text) else (x,)


def json_golden(x) -> bool:
    """Whether x is, or holds, a golden file of a JSON document."""
    return any(isinstance(p, Golden) and p.name.endswith(".json") for p in _parts(x))


def missing_golden(x) -> List[str]:
    return [p.name for p in _parts(x) if isinstance(p, Golden) and p.render() is None]


def to_bytes(x) -> bytes:
    if isinstance(x, str):
        return x.encode("utf-8")
    if isinstance(x, bytes):
        return x
    return b"".join(_render(p) for p in x.parts)


def _render(p) -> bytes:
    if isinstance(p, Golden):
        return p.render() or b""
    if isinstance(p, _Contact):
        return CONTACT.encode()
    if isinstance(p, _Version):
        return VERSION.encode()
    if isinstance(p, Slot):
        text = SLOTS.get(p.name, p.default)
        return (f"<no {p.name}>" if text is None else text).encode()
    if isinstance(p, Made):
        return p.make()
    return to_bytes(p)


def learn_golden(x, got: bytes) -> None:
    """Take the contents of the one rewritable golden file in x from an
    actual output, when the literal parts around it match."""
    parts = _parts(x)
    spots = [i for i, p in enumerate(parts) if isinstance(p, Golden) and p.prog is None]
    if len(spots) != 1:
        return
    i = spots[0]
    head = to_bytes(Text(parts[:i]))
    tail = to_bytes(Text(parts[i + 1:]))
    if len(got) >= len(head) + len(tail) and got.startswith(head) and got.endswith(tail):
        name = parts[i].name
        if name not in _golden_learned:
            _golden_learned[name] = got[len(head):len(got) - len(tail)]
            _golden_cache[name] = _golden_learned[name]


def write_learned_golden() -> List[str]:
    """Write the golden files whose contents changed; returns their paths."""
    changed = []
    for name, data in sorted(_golden_learned.items()):
        path = os.path.join(EXPECTED_DIR, name)
        try:
            with open(path, "rb") as f:
                if f.read() == data:
                    continue
        except FileNotFoundError:
            pass
        os.makedirs(EXPECTED_DIR, exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        changed.append(path)
    return changed


def syntax(tool: str, prog: Optional[str] = None) -> Text:
    return golden(f"{tool}.syntax", prog)


# the banner of each tool, for the case tables
BANNER = {tool: banner(tool) for tool in _TITLE}


def version(tool: str) -> "Text":
    """What --version prints: the tool's name and the package version, then the banner."""
    return Text([f"{tool} ", _Version(), "\n"]) + banner(tool)


PROMPT = "Are you sure? y/[N] "


def size_text(n: int) -> str:
    """A size as the identity line gives it: binary units with one decimal
    (rounded half up, the next unit once it would show 1024.0) and the
    bytes; below 1 KiB the bytes alone."""
    if n < 1024:
        return f"{n} bytes"
    for power, unit in enumerate(("KiB", "MiB", "GiB", "TiB", "PiB", "EiB"), 1):
        tenths = (n * 10 * 2 + 1024 ** power) // (2 * 1024 ** power)
        if tenths < 10240 or unit == "EiB":
            return f"{tenths // 10}.{tenths % 10} {unit}, {n} bytes"
    raise AssertionError(n)


# --------------------------------------------------------------------------
# The case record

Bytes = Union[bytes, str, Text]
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
    disks: List[Optional[Image]] = field(default_factory=list)   # DriveNo 80, 81, ... (None: not there)
    floppies: Dict[int, Image] = field(default_factory=dict)      # DriveNo 00, 01, ...
    files: Dict[str, object] = field(default_factory=dict)        # files in the working dir before the run
    files_after: Dict[str, Optional[Bytes]] = field(default_factory=dict)  # changes: new contents, or None = absent
    disks_after: Dict[int, Image] = field(default_factory=dict)   # changed images, by index in disks
    floppies_after: Dict[int, Image] = field(default_factory=dict)
    targets: Tuple[str, ...] = TARGETS
    argv0: Optional[str] = None    # program name as typed (Linux only; default the tool name)
    banner: bool = True            # prepend the tool's banner to err
    # Linux only, native: explicit ./sys/block layout, a list of (name,
    # has_device, image or None); when set it replaces the layout made from `disks`.
    sysblock: Optional[List[Tuple[str, bool, Optional[Image]]]] = None
    # about the machine's own device names: runs the test-device build on
    # Linux, the \\.\ paths under Wine; every other case runs the shipped
    # tools through a device map.  Under Wine kelmo runs only through a map
    # (map_env), so a native kelmo case is Linux's alone.
    native: bool = False
    # the map's own cases: its whole text (the drives are then only the
    # images of map_images), images at paths under the case root, and the
    # value of KELMO_DEVICE_MAP (default ../disks.map; native cases: unset)
    device_map: Optional[Bytes] = None
    map_images: Dict[str, Image] = field(default_factory=dict)
    map_images_after: Dict[str, Image] = field(default_factory=dict)
    map_env: Optional[str] = None
    root_files: Dict[str, Bytes] = field(default_factory=dict)  # more files under the case root
    # Run with standard input on a terminal (under Wine a console in a tmux
    # pane); these bytes are typed before the tool starts, `stdin` is typed
    # once the tool waits for input.
    tty_typeahead: Optional[bytes] = None
    # A fault set-up of faults.Fault: links, FIFOs, modes, closed streams, limits.
    fault: Optional[object] = None
    # What the case's real-format fixtures are made with or read from: (a
    # command or a file, the Debian package that brings it).
    needs: Tuple[Tuple[str, str], ...] = ()
    # What the run must hold beyond the bytes of its outputs and files (a JSON
    # document read back against the listing, a file system checked):
    # check(stdout, stderr, the case's root directory) gives the problems.
    check: Optional[Callable[[bytes, bytes, str], List[str]]] = None
    # More of the tools' environment (SOURCE_DATE_EPOCH for the time a set keeps).
    env: Dict[str, str] = field(default_factory=dict)

    def expected_err(self) -> Bytes:
        return (banner(self.tool) + self.err) if self.banner else self.err


DISK_NAMES = ["sda", "sdb", "sdc", "sdd"]
