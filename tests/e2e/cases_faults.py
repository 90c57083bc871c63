"""Faults around the saved-sector files, the standard streams and the
drives: closed and failing streams, symbolic links, modes and other users, a
file-size limit, full and read-only file systems, a block device as output, a
kelmo.os that is no file, type names that are no plain file name, and why a
device call failed (read-only and past-the-end drives, a held lock, a link
swapped during the run) with the kernel's view of a written table.  Cases
that mount, attach a loop device or change the user need root: without it
the runner skips them and says how many (faults.needs_root)."""

import signal

from e2elib import DIR, PROMPT, Case, Image, entry, golden, mbr, pattern, sector, size_text
from disks import (disk_sig, drive_line, file_line, identity, new_mbr, past_end, saved, sig_change, wrote, D0,
                   D0_MBR, D1, DAMAGE, F0, REPLACES)
from disks import D0_PAST, holds, mbr_note, saved_note, NO_NAMES, SAVED
from faults import Fault
from cases_kelmo import B100, NEW, asks, installed
from cases_parts import GPT, HYBRID

LINUX = ("linux",)
WINE = ("wine",)
OLD = pattern("old file before a fault", 1000)
S1 = D0.sector(1)
BOOT = D0.sector(63)


def secpull_lines(sec, name):
    return file_line(name) + drive_line("80") + f"* Using sector d#{sec}.\n"


def bootpull_lines(name=None):
    return (file_line(name) + drive_line("80") if name else "") + "* Using partition #1.\n"


def S(name, args, **kw):
    kw.setdefault("disks", [D0, D1])
    return Case("faults/secpull/" + name, "secpull", args, **kw)


def B(name, args, **kw):
    kw.setdefault("disks", [D0, D1])
    return Case("faults/bootpull/" + name, "bootpull", args, **kw)


def K(name, args, **kw):
    kw.setdefault("disks", [D0, D1])
    return Case("faults/kelmo/" + name, "kelmo", args, **kw)


def read_fails(name):
    return dict(err=secpull_lines(200, name) + past_end("80", 200, 200) + "Cannot read sector!\n",
                status=2)


def saves(name, target=None):
    """secpull 1 80 name: sector 1 of drive 80 in target (default: the name)."""
    return dict(err=secpull_lines(1, name) + SAVED, out=saved(1, "80", name),
                files_after={target or name: S1})


NO_SPACE = "standard output: No space left on device\n"
OTHER_NAMES = "cannot be replaced safely: the file has other names (hard links)\n"

CASES = [
    # --- standard streams: a closed one takes the null device, no file takes its place
    S("closed-stderr-file-holds-only-the-sector", ["1", "80", "out.sec"], banner=False,
      fault=Fault(closed=(2,)), out=saved(1, "80", "out.sec"), files_after={"out.sec": S1}),
    S("closed-stderr-seek-error-keeps-the-file", ["-5", "80", "old.sec"], banner=False,
      fault=Fault(closed=(2,)), files={"old.sec": OLD}, status=2),
    B("closed-stderr-file-holds-only-the-sector", ["1", "80", "out.sec"], banner=False,
      fault=Fault(closed=(2,)), out=saved(63, "80", "out.sec"), files_after={"out.sec": BOOT}),
    S("closed-stdout-result-line-is-lost-quietly", ["1", "80", "out.sec"],
      fault=Fault(closed=(1,)), err=secpull_lines(1, "out.sec") + SAVED, files_after={"out.sec": S1}),
    K("closed-stdout-listing", [], err=mbr_note("80", "unknown boot code", "7185E8D6") + D0_PAST, fault=Fault(closed=(1,))),
    K("all-streams-closed-write-not-confirmed", ["-w", "new.sec"], banner=False,
      fault=Fault(closed=(0, 1, 2)), files={"new.sec": D1.sector(0)}),
    # never status 0 without the file: under Wine what takes a closed number is no stream
    S("closed-stdout-stderr-file-saved", ["1", "80", "out.sec"], banner=False,
      fault=Fault(closed=(1, 2)), files_after={"out.sec": S1}),
    S("all-streams-closed-file-saved", ["1", "80", "out.sec"], banner=False,
      fault=Fault(closed=(0, 1, 2)), files_after={"out.sec": S1}),
    # --- standard output that fails: reported, status 1, the file is saved all the same
    # (on Windows too in Linux's words, from the system's error code)
    K("listing-to-dev-full", [], fault=Fault(stdout_to="/dev/full"), err=mbr_note(signature="7185E8D6") + D0_PAST + NO_SPACE,
      status=1),
    K("backup-result-to-dev-full", ["-b", "bk.sec"], fault=Fault(stdout_to="/dev/full"),
      err=saved_note("the MBR") + NO_SPACE, status=1, files_after={"bk.sec": D0.sector(0)}),
    K("version-to-dev-full", ["--version"], fault=Fault(stdout_to="/dev/full"), banner=False,
      err=NO_SPACE, status=1),
    B("help-to-dev-full", ["--help"], fault=Fault(stdout_to="/dev/full"), banner=False,
      err=NO_SPACE, status=1),
    S("result-to-dev-full", ["1", "80", "out.sec"], fault=Fault(stdout_to="/dev/full"),
      err=secpull_lines(1, "out.sec") + SAVED + NO_SPACE, status=1, files_after={"out.sec": S1}),
    S("sector-to-standard-output-on-dev-full", ["1", "80", "-"], fault=Fault(stdout_to="/dev/full"),
      err=secpull_lines(1, "-") + "-: No space left on device\n", status=1),

    # --- symbolic links keep pointing where they did (a dangling one only on Linux:
    # under wine it is no file at all; wine has no permission bits)
    S("link-to-file-success-replaces-the-target", ["1", "80", "link.sec"],
      files={"sub/t.sec": OLD}, fault=Fault(links={"link.sec": "sub/t.sec"}),
      **saves("link.sec", "sub/t.sec")),
    S("link-to-file-failure-leaves-both", ["200", "80", "link.sec"],
      files={"sub/t.sec": OLD}, fault=Fault(links={"link.sec": "sub/t.sec"}),
      **read_fails("link.sec")),
    S("dangling-link-success-creates-the-target", ["1", "80", "d.sec"],
      fault=Fault(links={"d.sec": "sub/new.sec"}), files={"sub": DIR}, targets=LINUX,
      **saves("d.sec", "sub/new.sec")),
    S("dangling-link-failure-leaves-it-dangling", ["200", "80", "d.sec"],
      fault=Fault(links={"d.sec": "new.sec"}), targets=LINUX, **read_fails("d.sec")),
    S("link-chain-to-file", ["1", "80", "a.sec"], files={"t.sec": OLD},
      fault=Fault(links={"a.sec": "b.sec", "b.sec": "t.sec"}), **saves("a.sec", "t.sec")),
    S("dangling-link-into-missing-dir-fails-first", ["1", "80", "d.sec"],
      fault=Fault(links={"d.sec": "nodir/x.sec"}), targets=LINUX,
      err=secpull_lines(1, "d.sec") + "d.sec: No such file or directory\n", status=1),
    S("link-loop-fails-first", ["1", "80", "loop.sec"], fault=Fault(links={"loop.sec": "loop.sec"}),
      targets=LINUX,
      err=secpull_lines(1, "loop.sec") + "loop.sec: Too many levels of symbolic links\n", status=1),
    K("backup-through-link-keeps-mode", ["-b", "link.sec"], err=saved_note("the MBR"), files={"t.sec": OLD},
      fault=Fault(links={"link.sec": "t.sec"}, modes={"t.sec": 0o640}), targets=LINUX,
      out="MBR on drive 80 saved to link.sec successfully (512 bytes).\n",
      files_after={"t.sec": D0.sector(0)}),

    # --- kelmo.os is read only when it is a regular file
    K("kelmo.os-fifo-counts-as-missing", [], err=mbr_note("80", "unknown boot code", "7185E8D6") + D0_PAST, fault=Fault(fifos=["kelmo.os"]), targets=LINUX,
      out=golden("kelmo-list-d0.out")),
    K("kelmo.os-link-to-dev-zero-counts-as-missing", [], err=mbr_note("80", "unknown boot code", "7185E8D6") + D0_PAST,
      fault=Fault(links={"kelmo.os": "/dev/zero"}), out=golden("kelmo-list-d0.out")),
    K("kelmo.os-directory-counts-as-missing", [], err=mbr_note("80", "unknown boot code", "7185E8D6") + D0_PAST, files={"kelmo.os": DIR}, out=golden("kelmo-list-d0.out")),
    B("kelmo.os-fifo-counts-as-missing", ["1"], fault=Fault(fifos=["kelmo.os"]), targets=LINUX,
      err=bootpull_lines() + NO_NAMES + "Reading: sector d#63\n" + saved_note(), out=saved(63, "80", "abs.sec"),
      files_after={"abs.sec": BOOT}),
    K("kelmo.os-link-to-named-file-is-read", [], err=mbr_note("80", "unknown boot code", "7185E8D6", names=True) + D0_PAST, files={"names.txt": "06 FAT16 DOS\n"},
      fault=Fault(links={"kelmo.os": "names.txt"}), targets=LINUX,
      out=golden("kelmo-list-d0-fat16.out")),

    # --- Windows' own device paths are disks, never files
    S("device-path-output-refused", ["1", "80", "\\\\.\\PhysicalDrive0"], targets=WINE,
      err=secpull_lines(1, "\\\\.\\PhysicalDrive0")
      + "\\\\.\\PhysicalDrive0: not a file; a sector file never goes to a disk\n", status=1),
    K("backup-to-device-path-refused", ["-b", "//./PhysicalDrive1"], targets=WINE,
      err="//./PhysicalDrive1: not a file; a sector file never goes to a disk\n", status=1),
    S("nul-device-output-written-directly", ["1", "80", "NUL"], targets=WINE,
      err=secpull_lines(1, "NUL") + SAVED, out=saved(1, "80", "NUL")),
]


# --- type names that are no plain file name: the warning and abs.sec
def _type_name_case(label, type_name, targets=("linux", "wine")):
    return B(f"type-name-{label}-not-plain", ["1"], files={"kelmo.os": f"06 {type_name} x\n"},
             err=bootpull_lines() + f"* Found system id: '{type_name}'\n"
             f"*Warning: Type name '{type_name}' is not a plain file name; using 'abs.sec'.\n"
             "Reading: sector d#63\n" + saved_note(),
             out=saved(63, "80", "abs.sec"), files_after={"abs.sec": BOOT}, targets=targets)


# Windows device names, also before a dot (every such name and the length
# limit: the unit rows of SectorFile.PlainFileNamesOnly)
for _label, _type in [("NUL", "NUL"), ("Aux-before-dot", "Aux.boot")]:
    CASES.append(_type_name_case(_label, _type))
# the longest plain name is a file the file system takes
_LONGEST = "t" * 251
CASES.append(B("type-name-251-chars-makes-255-byte-name", ["1"], files={"kelmo.os": f"06 {_LONGEST}\n"},
               err=bootpull_lines() + f"* Found system id: '{_LONGEST}', use as filename: "
               f"'{_LONGEST}.sec'.\nReading: sector d#63\n" + saved_note(),
               out=saved(63, "80", _LONGEST + ".sec"), files_after={_LONGEST + ".sec": BOOT},
               targets=LINUX))


# --- a sector file never replaces a disk: the image of a drive, the map, a
# link to either (the harness checks every image and the map afterwards)
def _disk_file(label, name, **kw):
    what = "this file is a disk or the device map of this run; a sector file never goes there"
    return S(f"disk-file-output-refused-{label}", ["1", "80", name],
             err=secpull_lines(1, name) + f"{name}: {what}\n", status=1, **kw)


CASES += [
    _disk_file("image", "../disks/disk80.img"),
    _disk_file("other-image-of-the-map", "../disks/disk81.img"),
    _disk_file("map", "../disks.map"),
    _disk_file("link-to-image", "img.lnk", fault=Fault(links={"img.lnk": "../disks/disk80.img"})),
    # the drive's own image (under Wine behind a dosdevices link), without a map
    _disk_file("native-drive-image", "dev/sda", native=True),
    K("backup-to-image-refused", ["-b", "../disks/disk80.img"], status=1,
      err="../disks/disk80.img: this file is a disk or the device map of this run; a sector file "
      "never goes there\n"),
    # a sector on standard output stays a sector: the result line goes to standard error
    K("backup-to-dev-stdout-pipe", ["-b", "/dev/stdout"], targets=LINUX, out=D0_MBR,
      err="MBR on drive 80 saved to /dev/stdout successfully (512 bytes).\n" + saved_note("the MBR")),
    # a closed pipe on standard output is a failed write, not a silent death
    K("listing-to-broken-pipe", [], fault=Fault(broken_pipe=True),
      err=mbr_note(signature="7185E8D6") + D0_PAST + "standard output: Broken pipe\n", status=1),
    S("result-to-broken-pipe", ["1", "80", "out.sec"], fault=Fault(broken_pipe=True),
      err=secpull_lines(1, "out.sec") + SAVED + "standard output: Broken pipe\n", status=1,
      files_after={"out.sec": S1}),
    S("sector-to-broken-pipe", ["1", "80", "-"], fault=Fault(broken_pipe=True),
      err=secpull_lines(1, "-") + "-: Broken pipe\n", status=1),
    # an interrupt in the save's fsync: the run dies by it and
    # leaves no temporary file; the old file stays
    S("interrupt-during-save-leaves-no-temporary-file", ["1", "80", "old.sec"],
      files={"old.sec": OLD}, fault=Fault(interrupt=signal.SIGINT), targets=LINUX,
      err=secpull_lines(1, "old.sec"), status=-signal.SIGINT),
    K("terminate-during-backup-leaves-no-temporary-file", ["-b", "bk.sec"],
      fault=Fault(interrupt=signal.SIGTERM), targets=LINUX, status=-signal.SIGTERM),
    # ... and one at the temporary file's very creation, before its removal could be armed
    S("terminate-at-temporary-file-creation-leaves-none", ["1", "80", "old.sec"],
      files={"old.sec": OLD}, fault=Fault(interrupt=signal.SIGTERM, interrupt_at="create"),
      targets=LINUX, err=secpull_lines(1, "old.sec"), status=-signal.SIGTERM),
    # an interrupt between kelmo's write and its read-back waits until the
    # write is read back and reported
    K("interrupt-during-write-waits-for-the-result", ["-w", "new.mbr"], stdin="y\n",
      files={"new.mbr": new_mbr("interrupted new mbr")}, fault=Fault(interrupt=signal.SIGINT),
      targets=LINUX, status=-signal.SIGINT,
      err="Writing MBR can damage your partition table.\n" + identity("80", D0)
      + "* This replaces the partition table of drive 80.\n" + holds()
      + sig_change("80", D0.sector(0), new_mbr("interrupted new mbr")) + PROMPT,
      out="MBR from new.mbr wrote to 80 sucessfully\n",
      disks_after={0: D0.with_bytes(0, new_mbr("interrupted new mbr"))}),
]

# --- limits, full file systems, other users and block devices (most need root)
_SHARED_LINK = "shared/x.sec: a symbolic link in a shared directory is not followed\n"
CASES += [
    # links in a sticky, world-writable directory: followed only when they
    # belong to the user running the tool or to the directory's owner
    S("shared-dir-link-of-other-user-refused", ["1", "80", "shared/x.sec"],
      files={"shared": DIR, "t.sec": OLD}, targets=LINUX,
      fault=Fault(links={"shared/x.sec": "../t.sec"}, modes={"shared": 0o1777},
                  owners={"shared/x.sec": "nobody"}),
      err=secpull_lines(1, "shared/x.sec") + _SHARED_LINK, status=1),
    S("shared-dir-link-of-dir-owner-followed", ["1", "80", "shared/x.sec"],
      files={"shared": DIR, "t.sec": OLD}, targets=LINUX,
      fault=Fault(links={"shared/x.sec": "../t.sec"}, modes={"shared": 0o1777},
                  owners={"shared/x.sec": "nobody", "shared": "nobody"}),
      **saves("shared/x.sec", "t.sec")),
    S("shared-dir-link-of-own-user-followed", ["1", "80", "shared/x.sec"],
      files={"shared": DIR, "t.sec": OLD}, targets=LINUX,
      fault=Fault(links={"shared/x.sec": "../t.sec"}, modes={"shared": 0o1777}),
      **saves("shared/x.sec", "t.sec")),
    S("shared-dir-link-as-directory-refused", ["1", "80", "shared/d/x.sec"],
      files={"shared": DIR, "real": DIR}, targets=LINUX,
      fault=Fault(links={"shared/d": "../real"}, modes={"shared": 0o1777},
                  owners={"shared/d": "nobody"}),
      err=secpull_lines(1, "shared/d/x.sec")
      + "shared/d/x.sec: a symbolic link in a shared directory is not followed\n", status=1),
    # the file behind a loop device that the run reads is a disk too
    Case("faults/secpull/loop-backing-file-output-refused", "secpull", ["0", "80", "loop.img"],
         device_map="80 w/blk\n", files={"loop.img": D0.read(0, 4096)}, targets=LINUX,
         fault=Fault(block_device=("blk", "loop.img")),
         err=secpull_lines(0, "loop.img") + "loop.img: this file is a disk or the device map of "
         "this run; a sector file never goes there\n", status=1),
    # no new file can be made and the in-place write is cut short: the old bytes go back
    S("in-place-short-write-puts-old-bytes-back", ["1", "80", "full/old.sec"],
      files={"full/old.sec": OLD}, fault=Fault(tmpfs=("full", "size=1m,nr_inodes=2"), fsize=300),
      targets=LINUX, err=secpull_lines(1, "full/old.sec") + "full/old.sec: File too large\n",
      status=1),
    # no null device (a bare container) and standard error closed: no progress
    # text may reach the saved file
    S("no-null-device-closed-stderr-file-holds-only-the-sector", ["1", "80", "out.sec"],
      banner=False, fault=Fault(closed=(2,), no_null_device=True), targets=LINUX,
      out=saved(1, "80", "out.sec"), files_after={"out.sec": S1}),
    B("no-null-device-closed-stderr-file-holds-only-the-sector", ["1", "80", "out.sec"],
      banner=False, fault=Fault(closed=(2,), no_null_device=True), targets=LINUX,
      out=saved(63, "80", "out.sec"), files_after={"out.sec": BOOT}),
    K("no-null-device-closed-stdout-listing-counts-as-written", [], err=mbr_note("80", "unknown boot code", "7185E8D6") + D0_PAST,
      fault=Fault(closed=(1,), no_null_device=True), targets=LINUX),
    S("file-size-limit-keeps-the-old-file", ["1", "80", "old.sec"], files={"old.sec": OLD},
      fault=Fault(fsize=300), targets=LINUX,
      err=secpull_lines(1, "old.sec") + "old.sec: File too large\n", status=1),
    S("full-file-system-keeps-the-old-file", ["1", "80", "full/old.sec"],
      files={"full/old.sec": OLD}, fault=Fault(tmpfs=("full", "4k")),
      err=secpull_lines(1, "full/old.sec") + "full/old.sec: No space left on device\n", status=1),
    # no file left to make a new one: the old file is rewritten in place
    S("no-new-file-rewritten-in-place", ["1", "80", "full/old.sec"], files={"full/old.sec": OLD},
      fault=Fault(tmpfs=("full", "size=1m,nr_inodes=2")), **saves("full/old.sec")),
    S("unreadable-file-kept-on-failed-read", ["200", "80", "keep.sec"], files={"keep.sec": OLD},
      fault=Fault(user="nobody", modes={"keep.sec": 0o200}), targets=LINUX,
      **read_fails("keep.sec")),
    S("unreadable-file-replaced-keeps-mode", ["1", "80", "keep.sec"], files={"keep.sec": OLD},
      fault=Fault(user="nobody", modes={"keep.sec": 0o200}), targets=LINUX, **saves("keep.sec")),
    S("read-only-file-refused-first", ["1", "80", "keep.sec"], files={"keep.sec": OLD},
      fault=Fault(user="nobody", modes={"keep.sec": 0o400}), targets=LINUX,
      err=secpull_lines(1, "keep.sec") + "keep.sec: Permission denied\n", status=1),
    S("closed-dir-file-rewritten-in-place", ["1", "80", "ro/keep.sec"], files={"ro/keep.sec": OLD},
      fault=Fault(user="nobody", modes={"ro/keep.sec": 0o666, "ro": 0o555}), targets=LINUX,
      **saves("ro/keep.sec")),
    S("closed-dir-file-kept-on-failed-read", ["200", "80", "ro/keep.sec"],
      files={"ro/keep.sec": OLD}, targets=LINUX,
      fault=Fault(user="nobody", modes={"ro/keep.sec": 0o666, "ro": 0o555}),
      **read_fails("ro/keep.sec")),
    # every other name of the file would get the sector too
    S("closed-dir-hard-linked-file-refused", ["1", "80", "ro/keep.sec"], files={"ro/keep.sec": OLD},
      fault=Fault(user="nobody", modes={"ro/keep.sec": 0o666, "ro": 0o555},
                  hard_links={"ro/other.sec": "ro/keep.sec"}), targets=LINUX,
      err=secpull_lines(1, "ro/keep.sec") + "ro/keep.sec: " + OTHER_NAMES, status=1,
      files_after={"ro/other.sec": OLD}),
    S("closed-dir-new-file-refused-first", ["1", "80", "ro/new.sec"], files={"ro": DIR},
      fault=Fault(user="nobody", modes={"ro": 0o555}), targets=LINUX,
      err=secpull_lines(1, "ro/new.sec") + "ro/new.sec: Permission denied\n", status=1),
    S("block-device-output-refused", ["1", "80", "blk"], files={"loop.img": pattern("loop", 4096)},
      fault=Fault(block_device=("blk", "loop.img")), targets=LINUX,
      err=secpull_lines(1, "blk") + "blk: not a file; a sector file never goes to a disk\n",
      status=1),
    K("backup-through-link-to-block-device-refused", ["-b", "to-blk"],
      files={"loop.img": pattern("loop", 4096)}, targets=LINUX,
      fault=Fault(block_device=("blk", "loop.img"), links={"to-blk": "blk"}),
      err="to-blk: not a file; a sector file never goes to a disk\n", status=1),
]

# --- why a device call failed, and the kernel's view of a written table (root
# only: loop devices, mounts, other users)
FAULT_NEW = new_mbr("fault new mbr")
D0_BYTES = D0.read(0, D0.size)
LOOP = "80 w/blk\n"  # the map entry of a loop device's node in the working directory


def changes(old):
    """The disk-signature line of -w writing FAULT_NEW over the sector 0 old."""
    return sig_change("80", old, FAULT_NEW)


def named(path, size, image=True):
    """The identity line of drive 80."""
    return f"* Drive 80 is {path} ({'disk image, ' if image else ''}{size_text(size)}).\n"


def table(parts, sig=b"\x55\xaa"):
    """An MBR with the entries (first, total, type) and zero boot code."""
    return mbr([entry(system=t, first=f, total=n) for f, n, t in parts], sig=sig)


def disk_with(size, sectors):
    """size bytes, with the 512-byte sectors {number: bytes}."""
    return Image(size, {n * 512: data for n, data in sectors.items()}).read(0, size)


# four partitions the kernel is shown (partx) before kelmo writes a table of one
FOUR = table([(64, 256, 0x83), (320, 256, 0x83), (576, 256, 0x83), (832, 256, 0x83)])
FOUR_DISK = disk_with(1 << 20, {0: FOUR})
FOUR_SEEN = {1: (64, 256), 2: (320, 256), 3: (576, 256), 4: (832, 256)}
ONE = table([(64, 1024, 0x83)])
# 8192 sectors: 2 overlaps 1, 3 runs past the end, 4 is extended with logical
# partitions 5 (inside) and 6 (past the end)
MIXED = table([(2048, 2048, 0x83), (3072, 2048, 0x83), (8000, 1000, 0x83), (6144, 2048, 0x05)])
MIXED_DISK = disk_with(4 << 20, {
    6144: mbr([entry(system=0x83, first=64, total=512), entry(system=0x05, first=1024, total=1024)]),
    7168: mbr([entry(system=0x83, first=64, total=2048)]),
})
NOT_ADDED = "*Warning: Drive 80: partition {} was not added to the system's view ({}).\n"
# 64 MiB on a full 1 MiB tmpfs: the last MiB is data, sector 0 a hole that takes no page
FULL = {"w/full/disk.img": Image(64 << 20, {63 << 20: pattern("filler", 1 << 20)})}


def _read_only_image(target, why):
    """kelmo -w to an image on a read-only file system: what the open says on the target."""
    return K(f"write-to-image-on-read-only-file-system-says-why-{target}", ["-w", "new.mbr"],
             device_map="80 w/ro/disk.img\n", stdin="y\n", files={"ro/disk.img": D0_BYTES, "new.mbr": FAULT_NEW},
             fault=Fault(tmpfs=("ro", "1m"), read_only=True), targets=(target,),
             err=DAMAGE + named("../w/ro/disk.img", D0.size) + REPLACES + holds() + changes(D0.sector(0)) + PROMPT
             + f"Cannot open ../w/ro/disk.img: {why}\nCannot write MBR\n", status=2)


def _wait_case(name, args, before, failure, stdin=""):
    """kelmo on ./dev/sda, a loop device whose lock another program holds
    (the test-device build waits 2 seconds)."""
    return K(name, args, native=True, sysblock=[("sda", True, None)], stdin=stdin, status=2,
             files={"loop.img": D0_BYTES, "new.mbr": FAULT_NEW}, targets=LINUX,
             fault=Fault(block_device=("dev/sda", "loop.img"), flock="dev/sda", min_seconds=2),
             err=before + "Drive 80 is locked by another program; waited 2 seconds\n" + failure)


_DRIVES = [
    # read-only drives: the write's own reason
    K("write-to-read-only-loop-device-says-why", ["-w", "new.mbr"], device_map=LOOP, stdin="y\n",
      files={"loop.img": D0_BYTES, "new.mbr": FAULT_NEW}, targets=LINUX,
      fault=Fault(block_device=("blk", "loop.img"), loop_flags=("--read-only",)),
      err=DAMAGE + named("../w/blk", D0.size, False) + REPLACES + holds() + changes(D0.sector(0)) + PROMPT
      + "Drive 80: writing sector 0 failed: Operation not permitted\nCannot write MBR\n", status=2),
    # (Wine tells a read-only file system from a denied write no more than Windows does)
    _read_only_image("linux", "Read-only file system"),
    _read_only_image("wine", "Permission denied"),
    # a dry run opens the disk for reading alone: a read-only file system takes it
    K("dry-run-on-read-only-file-system", ["-n", "-w", "new.mbr"], device_map="80 w/ro/disk.img\n",
      files={"ro/disk.img": D0_BYTES, "new.mbr": FAULT_NEW}, fault=Fault(tmpfs=("ro", "1m"), read_only=True),
      err=DAMAGE + named("../w/ro/disk.img", D0.size) + REPLACES + holds() + changes(D0.sector(0))
      + "* Nothing was written (dry run).\n", out="MBR not written\n"),
    # root is refused a device node on a nodev mount: the reason, and no hint to use sudo
    K("root-refused-device-gets-no-rights-hint", [], device_map="80 w/nodev/blk\n",
      files={"loop.img": D0_BYTES}, targets=LINUX,
      fault=Fault(tmpfs=("nodev", "size=1m,nodev"), block_device=("nodev/blk", "loop.img")),
      err=NO_NAMES + "Cannot open ../w/nodev/blk: Permission denied\nCannot read MBR.\n", status=2),
    # a full file system behind a sparse image
    K("write-to-sparse-image-on-full-file-system-says-why", ["-w", "new.mbr"],
      device_map="80 w/full/disk.img\n", stdin="y\n", files={"new.mbr": FAULT_NEW}, map_images=FULL,
      fault=Fault(tmpfs=("full", "1m")),
      err=DAMAGE + named("../w/full/disk.img", 64 << 20) + REPLACES + holds("80", "unknown boot code", "none (zeros)") + changes(bytes(512)) + PROMPT
      + "Drive 80: writing sector 0 failed: No space left on device\nCannot write MBR\n", status=2),
    # the same below a loop device: the write takes, its flush fails
    K("write-to-loop-device-on-full-file-system-says-why", ["-w", "new.mbr"], device_map=LOOP,
      stdin="y\n", files={"new.mbr": FAULT_NEW}, map_images=FULL, targets=LINUX,
      fault=Fault(tmpfs=("full", "1m"), block_device=("blk", "full/disk.img")),
      err=DAMAGE + named("../w/blk", 64 << 20, False) + REPLACES + holds("80", "unknown boot code", "none (zeros)") + changes(bytes(512)) + PROMPT
      + "Drive 80: flushing the write failed: Input/output error\nCannot write MBR\n", status=2),
    # past the end of a loop device: its size, not a seek error
    S("past-end-of-loop-device-says-its-size", ["200", "80", "o.sec"], device_map=LOOP,
      files={"loop.img": D0_BYTES}, fault=Fault(block_device=("blk", "loop.img")), targets=LINUX,
      err=secpull_lines(200, "o.sec") + past_end("80", 200, 200) + "Cannot read sector!\n", status=2),
    # another program holds the disk's lock
    _wait_case("write-waits-for-held-lock-then-says-why", ["-w", "new.mbr"], stdin="y\n",
               before=DAMAGE + named("./dev/sda", D0.size, False) + REPLACES + holds() + changes(D0.sector(0))
               + PROMPT,
               failure="Cannot write MBR\n"),
    _wait_case("install-waits-for-held-lock-then-says-why", ["-i", "new.mbr"],
               before=named("./dev/sda", D0.size, False) + holds() + "* Drive 80 keeps its disk signature "
               + f"{disk_sig(D0.sector(0))}.\n", failure="Cannot install bootcode\n"),
    # the kernel's view: a member of group disk may write but not have the table re-read
    K("write-as-disk-group-member-warns-table-not-reread", ["-w", "one.mbr"], device_map=LOOP,
      stdin="y\n", files={"loop.img": FOUR_DISK, "one.mbr": ONE}, targets=LINUX,
      fault=Fault(block_device=("blk", "loop.img"), loop_flags=("--partscan",), partx=True,
                  user="nobody", groups=("disk",), kernel_partitions=FOUR_SEEN),
      err=DAMAGE + named("../w/blk", 1 << 20, False) + REPLACES + holds("80", "none (zeros)", "none (zeros)") + PROMPT
      + "*Warning: Drive 80: the system could not re-read its partition table (Permission denied); "
      "it keeps the old one until it restarts.\n"
      "*Warning: Drive 80: partition 1 is at sector 64 with 256 sectors, not 64 with 1024 in the system's view.\n"
      + "".join(f"*Warning: Drive 80: partition {n} is left over in the system's view.\n" for n in (2, 3, 4)),
      out=wrote("one.mbr"), files_after={"loop.img": ONE + FOUR_DISK[512:]}),
    # partitions added by hand to a plain loop device: the re-read is refused
    # there, the old partitions stay, and the run says so
    K("write-over-partitions-added-by-hand-says-what-stays", ["-w", "one.mbr"], device_map=LOOP,
      stdin="y\n", files={"loop.img": FOUR_DISK, "one.mbr": ONE}, targets=LINUX,
      fault=Fault(block_device=("blk", "loop.img"), partx=True, kernel_partitions=FOUR_SEEN),
      err=DAMAGE + named("../w/blk", 1 << 20, False) + REPLACES + holds("80", "none (zeros)", "none (zeros)") + PROMPT
      + "*Warning: Drive 80: the system could not re-read its partition table (Invalid argument); "
      "it keeps the old one until it restarts.\n"
      "*Warning: Drive 80: partition 1 is at sector 64 with 256 sectors, not 64 with 1024 in the system's view.\n"
      + "".join(f"*Warning: Drive 80: partition {n} is left over in the system's view.\n" for n in (2, 3, 4)),
      out=wrote("one.mbr"), files_after={"loop.img": ONE + FOUR_DISK[512:]}),
    # a table without 55 AA has no partitions for any reader: the old ones go, none is added
    K("write-table-without-signature-adds-no-partition", ["-w", "nosig.mbr"], device_map=LOOP,
      stdin="y\n", files={"loop.img": FOUR_DISK, "nosig.mbr": table([(64, 1024, 0x83)], sig=b"\0\0")},
      targets=LINUX, fault=Fault(block_device=("blk", "loop.img"), loop_flags=("--partscan",), partx=True,
                                 kernel_partitions={}),
      err="The file loaded (512 bytes) seems corrupted.\n" + named("../w/blk", 1 << 20, False) + REPLACES + holds("80", "none (zeros)", "none (zeros)")
      + PROMPT, out=wrote("nosig.mbr"),
      files_after={"loop.img": table([(64, 1024, 0x83)], sig=b"\0\0") + FOUR_DISK[512:]}),
]
# Where the kernel has no MBR parser, kelmo adds the partitions itself, but
# none that overlaps an earlier one or runs past the end.
_ADDED_BY_KELMO = [
    K("write-overlapping-table-adds-what-fits", ["-w", "mixed.mbr"], device_map=LOOP, stdin="y\n",
      files={"loop.img": MIXED_DISK, "mixed.mbr": MIXED}, targets=LINUX,
      fault=Fault(block_device=("blk", "loop.img"), loop_flags=("--partscan",),
                  # the extended entry as Linux keeps it: its first 1 KiB
                  kernel_partitions={1: (2048, 2048), 4: (6144, 2), 5: (6208, 512)}),
      err=DAMAGE + named("../w/blk", 4 << 20, False) + REPLACES + holds("80", "none (zeros)", "none (zeros)")
      # every message numbers the entries as the system does
      + "*Warning: Partition 3 of the new table ends past the end of drive 80 (8192 sectors).\n"
      + PROMPT + NOT_ADDED.format(2, "overlaps partition 1") + NOT_ADDED.format(3, "past the end")
      + NOT_ADDED.format(6, "past the end"),
      out=wrote("mixed.mbr"), files_after={"loop.img": MIXED + MIXED_DISK[512:]}),
]
# Over a GUID partition table the system takes its entries, numbered by
# entry, for a protective MBR and for a hybrid one alike: never the hybrid's
# own slots.
_GPT_SEEN = {1: (34, 16), 2: (50, 20), 3: (70, 25)}
for _what, _new in (("hybrid", HYBRID.sector(0)),
                    ("protective", GPT.sector(0)[:446] + entry(0, (0, 2, 0), 0xEE, (0, 0, 0), 1, 127)
                     + bytes(48) + b"\x55\xaa")):
    _ADDED_BY_KELMO.append(K(
        f"write-{_what}-mbr-adds-the-gpt-entries", ["-w", "new.mbr"], device_map=LOOP, stdin="y\n",
        files={"loop.img": GPT.read(0, GPT.size), "new.mbr": _new}, targets=LINUX,
        fault=Fault(block_device=("blk", "loop.img"), loop_flags=("--partscan",), kernel_partitions=_GPT_SEEN),
        err=DAMAGE + named("../w/blk", GPT.size, False) + REPLACES + holds() + PROMPT,
        out=wrote("new.mbr"), files_after={"loop.img": GPT.with_bytes(0, _new).read(0, GPT.size)}))

CASES += [
    # the map's link swapped while kelmo waits for its answer
    K("write-after-map-link-swapped-says-why", ["-w", "new.mbr"], device_map="80 w/disk.lnk\n",
      stdin="y\n", files={"a.img": D0_BYTES, "b.img": D1.read(0, D1.size), "new.mbr": FAULT_NEW},
      fault=Fault(swap=("disk.lnk", "a.img", "b.img")),
      err=DAMAGE + named("../w/disk.lnk", D0.size) + REPLACES + holds() + changes(D0.sector(0)) + PROMPT
      + "Drive 80 now stands for another device than at the start of this run\nCannot write MBR\n",
      status=2),
    # the image cut short meanwhile: the read under the lock gets what is left
    K("write-after-image-cut-short-says-why", ["-w", "new.mbr"], device_map="80 w/disk.img\n",
      stdin="y\n", files={"disk.img": D1.read(0, D1.size), "new.mbr": FAULT_NEW},
      fault=Fault(shrink=("disk.img", 100)), files_after={"disk.img": D1.read(0, 100)},
      err=DAMAGE + named("../w/disk.img", D1.size) + REPLACES + holds() + changes(D1.sector(0)) + PROMPT
      + "Drive 80: reading sector 0 failed: short transfer of 100 of 512 bytes\nCannot write MBR\n",
      status=2),
]

CASES += _DRIVES + _ADDED_BY_KELMO
# where the kernel parses MBRs itself, the runner leaves these out
ADDED_BY_KELMO = frozenset(c.name for c in _ADDED_BY_KELMO)


# --- Wine only: what the Windows tools do with Windows' own names and
# attributes, their console and its Ctrl+C
_DEVICE_SPELLINGS = [
    # (tool, arguments, the output name), but for kelmo each over a dosdevices link to an image
    ("kelmo", ["-b"], "\\\\?\\PhysicalDrive0"),
    ("secpull", ["1", "80"], "\\??\\PhysicalDrive0"),
    ("secpull", ["1", "80"], "//?/PhysicalDrive0"),
    ("secpull", ["1", "80"], "\\/.\\physicaldrive0"),
    ("bootpull", ["1", "80"], "\\\\?\\A:"),
]
for _tool, _args, _name in _DEVICE_SPELLINGS:
    _before = {"kelmo": "", "secpull": secpull_lines(1, _name), "bootpull": bootpull_lines(_name) + NO_NAMES}
    # kelmo under Wine runs only through a map, where no link stands behind the name
    CASES.append(Case(f"faults/{_tool}/device-spelling-{_name}-refused", _tool, _args + [_name],
                      disks=[D0], floppies={0: F0}, native=_tool != "kelmo", targets=WINE, status=1,
                      err=_before[_tool] + f"{_name}: not a file; a sector file never goes to a disk\n"))

# a map path that is a device by its spelling is a device: no image's size
for _path in ("//./PhysicalDrive0", "\\\\?\\PhysicalDrive0"):
    CASES.append(K(f"map-device-spelling-{_path}-is-a-device", ["-i", "b100.bin"], disks=[D0],
                   native=True, map_env="../m.map", root_files={"m.map": f"80 {_path}\n"},
                   files={"b100.bin": B100}, targets=WINE,
                   err=f"* Drive 80 is {_path} (size unknown).\n" + holds() + "*Warning: b100.bin holds only 100 "
                   "bytes; the rest of sector 0 stays as the drive has it.\n",
                   out=installed(100, "b100.bin", "80", 100), disks_after={0: D0.with_bytes(0, B100)}))

# names Windows cannot create as files are refused before the disk is read
# (sector 200 is past the end: a read would fail with status 2)
for _label, _name in [("star", "a*b"), ("less-than", "a<b"), ("quote", 'a"b'), ("bar", "a|b"),
                      ("question-mark", "a?b"), ("stream-colon", "s.sec:x"),
                      ("trailing-dot", "x."), ("trailing-blank", "x "), ("in-a-directory", "sub/a*b")]:
    CASES.append(S(f"invalid-windows-name-{_label}-refused-first", ["200", "80", _name],
                   files={"sub": DIR}, targets=WINE, status=1,
                   err=secpull_lines(200, _name) + f"{_name}: not a valid Windows file name\n"))
# the console's names are devices, written directly; without a console they do not open
for _name in ("CON", "CONIN$"):
    CASES.append(S(f"console-name-{_name}-without-console-refused-first", ["200", "80", _name],
                   targets=WINE, status=1,
                   err=secpull_lines(200, _name) + f"{_name}: No such device or address\n"))

CASES += [
    S("hidden-file-replaced-stays-hidden", ["1", "80", "h.sec"], files={"h.sec": OLD},
      fault=Fault(hidden=["h.sec"]), targets=WINE, **saves("h.sec")),
    # Wine lets root write a read-only file; the tools do not
    S("read-only-attribute-refused-first", ["1", "80", "keep.sec"], files={"keep.sec": OLD},
      fault=Fault(modes={"keep.sec": 0o444}), targets=WINE,
      err=secpull_lines(1, "keep.sec") + "keep.sec: Permission denied\n", status=1),
    # a drive that is neither a disk nor an image file
    S("drive-is-the-null-device", ["1"], disks=[], device_map="80 NUL\n", targets=WINE,
      err="* Using sector d#1.\nCannot open ../NUL: not a disk or disk image\nCannot read sector!\n",
      status=2),
    S("drive-is-a-fifo-no-wait", ["1"], disks=[], device_map="80 w/pipe\n",
      fault=Fault(fifos=["pipe"]), targets=WINE,
      err="* Using sector d#1.\nCannot open ../w/pipe: not a disk or disk image\nCannot read sector!\n",
      status=2),
    S("drive-is-a-directory", ["1"], disks=[], device_map="80 w\n", targets=WINE,
      err="* Using sector d#1.\nCannot open ../w: not a disk or disk image\nCannot read sector!\n",
      status=2),
    # Ctrl+C at the question ends the run as it would end without the tools'
    # handler (Wine's status 0), and nothing is written
    K("prompt-ctrl-c-ends-the-run-unwritten", ["-w", "new.mbr"], files={"new.mbr": NEW},
      tty_typeahead=b"", stdin=b"\x03", err=asks("80", D0, True, new=NEW), targets=WINE),
    # Wine turns SIGINT into Ctrl+C, whose handlers run on a thread of their
    # own: sent in the save's flush, it ends the run, which leaves no
    # temporary file; the old file stays
    S("ctrl-c-during-save-leaves-no-temporary-file", ["1", "80", "old.sec"],
      files={"old.sec": OLD}, fault=Fault(interrupt=signal.SIGINT), targets=WINE,
      err=secpull_lines(1, "old.sec")),
    # ... and sent in the flush of kelmo's write, it waits until the
    # write is read back and reported
    K("ctrl-c-during-write-waits-for-the-result", ["-w", "new.mbr"], stdin="y\n",
      files={"new.mbr": new_mbr("interrupted new mbr")}, fault=Fault(interrupt=signal.SIGINT),
      targets=WINE, err=asks("80", D0, True, new=new_mbr("interrupted new mbr")),
      out="MBR from new.mbr wrote to 80 sucessfully\n",
      disks_after={0: D0.with_bytes(0, new_mbr("interrupted new mbr"))}),
]
# --- names that reach the run's own descriptors, as a shell gives them: written
# there, where the descriptor stands; nothing replaced or cut
_GROUP = '{ echo H; TOOL; s=$?; echo T; exit $s; } > f.bin'
_BACKED_UP = "MBR on drive 80 saved to {} successfully (512 bytes).\n"
CASES += [
    S("append-to-dev-stdout-keeps-the-file", ["1", "80", "/dev/stdout"], files={"log.bin": OLD},
      fault=Fault(shell="exec TOOL >> log.bin"), targets=LINUX,
      err=secpull_lines(1, "/dev/stdout") + saved(1, "80", "/dev/stdout") + SAVED,
      files_after={"log.bin": OLD + S1}),
    S("append-to-standard-output-keeps-the-file", ["1", "80", "-"], files={"log.bin": OLD},
      fault=Fault(shell="exec TOOL >> log.bin"), err=secpull_lines(1, "-") + saved(1, "80", "-") + SAVED,
      files_after={"log.bin": OLD + S1}),
    S("standard-output-holds-the-sector", ["1", "80", "-"], out=S1,
      err=secpull_lines(1, "-") + saved(1, "80", "-") + SAVED),
    K("backup-to-dev-stdout-in-a-group-of-commands", ["-b", "/dev/stdout"], targets=LINUX,
      fault=Fault(shell=_GROUP), err=_BACKED_UP.format("/dev/stdout") + saved_note("the MBR"),
      files_after={"f.bin": b"H\n" + D0_MBR + b"T\n"}),
    K("backup-to-standard-output-in-a-group-of-commands", ["-b", "-"], fault=Fault(shell=_GROUP),
      err=_BACKED_UP.format("-") + saved_note("the MBR"), files_after={"f.bin": b"H\n" + D0_MBR + b"T\n"}),
    # the file standard output is open on, by its own name
    S("name-of-standard-output-file-appended-to", ["1", "80", "log.bin"], files={"log.bin": OLD},
      fault=Fault(shell="exec TOOL >> log.bin"), targets=LINUX,
      err=secpull_lines(1, "log.bin") + saved(1, "80", "log.bin") + SAVED, files_after={"log.bin": OLD + S1}),
    # a descriptor of its own: the result line stays on standard output
    S("dev-fd-of-file-opened-by-the-shell", ["1", "80", "/dev/fd/3"], files={"log.bin": OLD},
      fault=Fault(shell="exec TOOL 3>>log.bin"), targets=LINUX, err=secpull_lines(1, "/dev/fd/3") + SAVED,
      out=saved(1, "80", "/dev/fd/3"), files_after={"log.bin": OLD + S1}),
    S("dev-fd-read-only-refused-first", ["200", "80", "/dev/fd/3"], files={"log.bin": OLD},
      fault=Fault(shell="exec TOOL 3<log.bin"), targets=LINUX, status=1,
      err=secpull_lines(200, "/dev/fd/3") + "/dev/fd/3: Bad file descriptor\n"),
    # a descriptor on the drive's own image is refused after the read, the image untouched
    _disk_file("descriptor-on-image", "/dev/fd/3", fault=Fault(shell="exec TOOL 3<>../disks/disk80.img"),
               targets=LINUX),
    # standard output on the drive's image: nothing runs, not even the banner goes there
    S("standard-output-on-image-refused", ["1", "80", "-"], fault=Fault(shell="exec TOOL >> ../disks/disk80.img"),
      banner=False, err="secpull: standard output is drive 80's disk; nothing was done\n", status=2),
]

# --- hard links: the replaced name gets the sector, the others keep the old
# bytes; where only an in-place rewrite is left (a tmpfs whose inodes are all
# taken: its root, the file and, on tmpfs, the link), the file is refused
CASES += [
    S("hard-linked-file-replaced-other-name-kept", ["1", "80", "keep.sec"], files={"keep.sec": OLD},
      fault=Fault(hard_links={"other.sec": "keep.sec"}), err=secpull_lines(1, "keep.sec") + SAVED,
      out=saved(1, "80", "keep.sec"), files_after={"keep.sec": S1, "other.sec": OLD}),
    S("in-place-hard-linked-file-refused", ["1", "80", "full/old.sec"], files={"full/old.sec": OLD},
      fault=Fault(tmpfs=("full", "size=1m,nr_inodes=3"), hard_links={"full/other.sec": "full/old.sec"}),
      err=secpull_lines(1, "full/old.sec") + "full/old.sec: " + OTHER_NAMES, status=1,
      files_after={"full/other.sec": OLD}),
]

# --- a path longer than Windows' MAX_PATH (260) is saved to and read
_LONG = "d" * 100 + "/" + "e" * 100 + "/" + "f" * 96 + ".sec"
CASES += [
    S("path-of-302-characters-saved", ["1", "80", _LONG], files={_LONG.rsplit("/", 1)[0]: DIR},
      **saves(_LONG)),
    K("write-from-path-of-302-characters", ["-w", _LONG], files={_LONG: NEW}, stdin="y\n",
      err=asks("80", D0, True, new=NEW), out=wrote(_LONG), disks_after={0: D0.with_bytes(0, NEW)}),
]

# Wine reports a write beyond the file-size limit as a failure of the device
CASES.append(S("in-place-short-write-puts-old-bytes-back-wine", ["1", "80", "full/old.sec"],
               files={"full/old.sec": OLD}, status=1, targets=WINE,
               fault=Fault(tmpfs=("full", "size=1m,nr_inodes=2"), fsize=300),
               err=secpull_lines(1, "full/old.sec") + "full/old.sec: Input/output error\n"))
