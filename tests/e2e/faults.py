"""Fault set-ups for end-to-end cases (Case.fault): symbolic links, FIFOs,
file modes and owners, hidden files (Wine), closed, redirected or broken
standard streams, a file-size limit, a non-root user (with groups), a small
or read-only tmpfs, a loop-device node (read-only, with partitions) and the
kernel's partitions of it afterwards, a disk lock held by another program, a
link swapped or a file cut short while kelmo waits for its answer, no null
device, a signal sent in the tool's first fsync or at its temporary file's
creation, hard links, and a shell's redirections around the tool.
run.py calls the hooks: mount() before the drives and the case's files are
laid out, prepare() after, command() for the command line, preexec() in the
child, watch() while it runs, managed()/after() in the comparison and
cleanup() in its finally block.  Mounts, loop devices, owners and other
users need root (needs_root); the runner skips those cases, with a count,
when it is not root, and those whose commands are missing
(missing_commands)."""

import contextlib
import ctypes
import fcntl
import grp
import os
import pwd
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

from e2elib import PROMPT
from harness import LOSETUP, loop_device

SETPRIV = shutil.which("setpriv") or "/usr/bin/setpriv"
INTERRUPT_IN_FLUSH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "interrupt_in_flush.py")


@dataclass
class Fault:
    links: Dict[str, str] = field(default_factory=dict)   # name -> link text; still so after the run
    fifos: List[str] = field(default_factory=list)
    modes: Dict[str, int] = field(default_factory=dict)   # permission bits before and after the run
    closed: Tuple[int, ...] = ()                          # descriptors the tool starts without
    stdout_to: Optional[str] = None                       # standard output opened on this path
    fsize: Optional[int] = None                           # RLIMIT_FSIZE in bytes
    user: Optional[str] = None                            # run as this user (root only)
    tmpfs: Optional[Tuple[str, str]] = None               # (directory, size or mount options) for the run
    block_device: Optional[Tuple[str, str]] = None        # (node name, image file) over a loop device
    loop_flags: Tuple[str, ...] = ()                      # losetup options: --read-only, --partscan
    partx: bool = False                                   # the image's partitions added to the kernel's view first
    kernel_partitions: Optional[Dict[int, Tuple[int, int]]] = None  # the loop device's afterwards: (start, size)
    groups: Tuple[str, ...] = ()                          # the user's supplementary groups
    read_only: bool = False                               # the tmpfs remounted read-only once the files are in it
    flock: Optional[str] = None                           # held under an exclusive flock during the run
    min_seconds: float = 0                                # the run lasts at least this long (a wait)
    swap: Optional[Tuple[str, str, str]] = None           # (link, target, new target once the tool asks)
    shrink: Optional[Tuple[str, int]] = None              # (file, its new length once the tool asks)
    owners: Dict[str, str] = field(default_factory=dict)  # name (link, directory, file) -> its user
    no_null_device: bool = False                          # the run sees an empty /dev (a mount namespace)
    broken_pipe: bool = False                             # standard output a pipe nobody reads
    interrupt: Optional[int] = None                       # signal sent in the first fsync
    interrupt_at: str = "fsync"                           # ... or at "create" of the temporary file
    hard_links: Dict[str, str] = field(default_factory=dict)  # new name -> the file it is another name of
    # a shell command line around the tool, TOOL standing for it: "exec TOOL 3>>log.bin"
    shell: Optional[str] = None
    hidden: List[str] = field(default_factory=list)       # Windows hidden attribute (Wine's), also after
    # set while the case runs
    mounted: List[str] = field(default_factory=list)
    loops: contextlib.ExitStack = field(default_factory=contextlib.ExitStack)
    devices: List[str] = field(default_factory=list)       # the loop devices attached
    scratch: List[str] = field(default_factory=list)
    held: List[int] = field(default_factory=list)
    answer: Optional[Tuple[int, int]] = None  # the pipe standard input reads the answer from
    swap_path: str = ""
    cwd: str = ""
    started: float = 0


def needs_root(fault: Optional[Fault]) -> bool:
    """Mounts, loop devices, other owners and users, and a mount namespace
    of its own are root's."""
    return fault is not None and bool(fault.tmpfs or fault.block_device or fault.owners or fault.user
                                      or fault.no_null_device or fault.groups or fault.read_only
                                      or fault.flock or fault.partx)


def missing_commands(fault: Optional[Fault]) -> List[str]:
    """The commands the set-up calls that this machine does not have."""
    if fault is None:
        return []
    need = []
    if fault.block_device:
        need.append(LOSETUP)
    if fault.user:
        need.append(SETPRIV)
    if fault.partx:
        need.append(shutil.which("partx") or "/usr/bin/partx")
    return [c for c in need if not os.access(c, os.X_OK)]


def mount(fault: Fault, cwd: str) -> None:
    if fault.tmpfs:
        where, size = fault.tmpfs
        path = os.path.join(cwd, where)
        os.makedirs(path, exist_ok=True)
        options = size if "=" in size else f"size={size}"
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"{options},mode=0755", "tmpfs", path],
                       check=True)
        fault.mounted.append(path)


def kernel_partitions(dev: str) -> Dict[int, Tuple[int, int]]:
    """The kernel's partitions of a block device: number -> (start, size) in 512-byte units."""
    name = os.path.basename(dev)
    found = {}
    for entry in os.listdir(f"/sys/block/{name}"):
        m = re.fullmatch(re.escape(name) + r"p(\d+)", entry)
        if m:
            found[int(m.group(1))] = tuple(int(open(f"/sys/block/{name}/{entry}/{key}").read())
                                           for key in ("start", "size"))
    return found


_PARSES_MBR: Optional[bool] = None


def kernel_parses_mbr() -> bool:
    """Whether the running kernel reads MBR partition tables itself (root only)."""
    global _PARSES_MBR
    if _PARSES_MBR is None:
        with tempfile.NamedTemporaryFile(prefix="e2e-parser-") as f:
            f.truncate(1 << 20)
            f.seek(446)
            f.write(bytes([0, 0, 0, 0, 0x83, 0, 0, 0]) + (64).to_bytes(4, "little")
                    + (64).to_bytes(4, "little") + bytes(48) + b"\x55\xaa")
            f.flush()
            with loop_device(f.name, "--partscan") as dev:
                _PARSES_MBR = bool(kernel_partitions(dev))
    return _PARSES_MBR


def prepare(fault: Fault, cwd: str) -> None:
    for name, text in fault.links.items():
        os.symlink(text, os.path.join(cwd, name))
    for name, existing in fault.hard_links.items():
        os.link(os.path.join(cwd, existing), os.path.join(cwd, name))
    if fault.swap:
        name, target, _ = fault.swap
        fault.swap_path = os.path.join(cwd, name)
        os.symlink(target, fault.swap_path)
    if fault.swap or fault.shrink:
        fault.answer = os.pipe()
        fault.cwd = cwd
    for name in fault.fifos:
        os.mkfifo(os.path.join(cwd, name))
    for name, mode in fault.modes.items():
        os.chmod(os.path.join(cwd, name), mode)
    node_path = None
    if fault.block_device:
        node, image = fault.block_device
        dev = fault.loops.enter_context(loop_device(os.path.join(cwd, image), *fault.loop_flags))
        fault.devices.append(dev)
        if fault.partx:
            subprocess.run(["partx", "--add", dev], check=True, stderr=subprocess.DEVNULL)
        # as the system's own loop devices are: root's, read and written by group disk
        node_path = os.path.join(cwd, node)
        os.mknod(node_path, 0o660 | stat.S_IFBLK, os.stat(dev).st_rdev)
        os.chown(node_path, 0, grp.getgrnam("disk").gr_gid)
        os.chmod(node_path, 0o660)
    for name in fault.hidden:
        os.setxattr(os.path.join(cwd, name), DOS_ATTRIBUTES, b"0x2")
    for name, user in fault.owners.items():
        who = pwd.getpwnam(user)
        os.lchown(os.path.join(cwd, name), who.pw_uid, who.pw_gid)
    if fault.user:
        # the user reaches the working directory and owns what is in it, but the device node
        who = pwd.getpwnam(fault.user)
        os.chmod(os.path.dirname(cwd), 0o755)
        for dirpath, dirnames, filenames in os.walk(cwd):
            for name in [dirpath] + [os.path.join(dirpath, n) for n in dirnames + filenames]:
                if name != node_path:
                    os.lchown(name, who.pw_uid, who.pw_gid)
    if fault.flock:
        holder = os.open(os.path.join(cwd, fault.flock), os.O_RDONLY)
        fault.held.append(holder)
        fcntl.flock(holder, fcntl.LOCK_EX)
    if fault.read_only and fault.mounted:
        subprocess.run(["mount", "-o", "remount,ro", fault.mounted[-1]], check=True)


# Where Wine keeps the DOS attributes of a file; 0x2 is the hidden one.
DOS_ATTRIBUTES = "user.DOSATTRIB"


def is_hidden(path: str) -> bool:
    try:
        return int(os.getxattr(path, DOS_ATTRIBUTES).rstrip(b"\0"), 16) & 0x2 != 0
    except (OSError, ValueError):
        return False


CLONE_NEWNS = 0x00020000
MS_REC, MS_PRIVATE = 0x4000, 1 << 18


def _hide_dev() -> None:
    """An empty /dev for this process alone, as in a bare container."""
    libc = ctypes.CDLL(None, use_errno=True)
    # nothing mounted here may reach the machine's own mounts: / private, or
    # in a chroot, where / is no mount point, the /dev mounted over
    if (libc.unshare(CLONE_NEWNS) != 0
            or (libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0
                and libc.mount(b"none", b"/dev", None, MS_REC | MS_PRIVATE, None) != 0)
            or libc.mount(b"none", b"/dev", b"tmpfs", 0, None) != 0):
        raise OSError(ctypes.get_errno(), "cannot hide /dev")


def preexec(fault: Fault):
    """What the child does before the tool starts."""
    def child():
        if fault.answer:
            os.dup2(fault.answer[0], 0)
        if fault.no_null_device:
            _hide_dev()
        if fault.stdout_to:
            fd = os.open(fault.stdout_to, os.O_WRONLY)
            os.dup2(fd, 1)
            os.close(fd)
        if fault.broken_pipe:
            r, w = os.pipe()
            os.close(r)
            os.dup2(w, 1)
            os.close(w)
        for fd in fault.closed:
            os.close(fd)
        if fault.fsize is not None:
            # a write beyond the limit fails: the Windows tools under Wine do not
            # ignore the signal themselves
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (fault.fsize, fault.fsize))
    return child


def command(fault: Fault, argv, exe, tool: str):
    """The command line of the run. As fault.user it runs, through setpriv, a
    copy of the tool that the user reaches also where the build is out of its
    reach (a clone under /root). An interrupt comes in the tool's first
    fsync or at its temporary file's creation (interrupt_in_flush.py). A
    shell runs the tool in its command line, with its redirections."""
    if fault.interrupt is not None:
        return ([sys.executable, INTERRUPT_IN_FLUSH, "--at", fault.interrupt_at,
                 signal.Signals(fault.interrupt).name, exe] + list(argv[1:]), sys.executable)
    if fault.shell:
        return ["/bin/sh", "-c", fault.shell.replace("TOOL", '"$0" "$@"'), exe] + list(argv[1:]), "/bin/sh"
    if not fault.user:
        return argv, exe
    where = tempfile.mkdtemp(prefix="e2e-tool-")
    fault.scratch.append(where)
    os.chmod(where, 0o755)
    copy = os.path.join(where, os.path.basename(tool))
    shutil.copy(tool, copy)
    os.chmod(copy, 0o755)
    argv = [copy if a == tool else a for a in argv]
    exe = copy if exe == tool else exe
    who = pwd.getpwnam(fault.user)
    groups = [f"--groups={','.join(fault.groups)}"] if fault.groups else ["--clear-groups"]
    return ([SETPRIV, f"--reuid={who.pw_uid}", f"--regid={who.pw_gid}", *groups, exe]
            + list(argv[1:]), SETPRIV)


def watch(fault: Fault, pid: int, err, answer: bytes) -> None:
    """While the tool runs: swaps the link or cuts the file once the tool
    asks its question (standard error, the file err, ends in it) and then
    answers."""
    fault.started = time.monotonic()
    if fault.answer:
        _change_then_answer(fault, pid, err, answer)


def _change_then_answer(fault: Fault, pid: int, err, answer: bytes) -> None:
    deadline = time.monotonic() + 60
    while (time.monotonic() < deadline and not _exited(pid)
           and not os.pread(err.fileno(), 1 << 16, 0).endswith(PROMPT.encode())):
        time.sleep(0.02)
    if fault.swap:
        os.symlink(fault.swap[2], fault.swap_path + ".new")
        os.rename(fault.swap_path + ".new", fault.swap_path)
    if fault.shrink:
        name, length = fault.shrink
        os.truncate(os.path.join(fault.cwd, name), length)
    reader, writer = fault.answer
    os.write(writer, answer)
    os.close(writer)
    fault.answer = (reader, -1)


def _exited(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def managed(fault: Fault, cwd: str, full: str) -> bool:
    """Links, FIFOs and device nodes of the fault: after() checks them, not their contents."""
    name = os.path.relpath(full, cwd)
    return name in fault.links or name in fault.fifos or (
        fault.block_device is not None and name == fault.block_device[0]) or (
        fault.swap is not None and name == fault.swap[0])


def after(fault: Fault, cwd: str) -> List[str]:
    problems = []
    for name, text in fault.links.items():
        path = os.path.join(cwd, name)
        if not os.path.islink(path):
            problems.append(f"{name} is no longer a symbolic link")
        elif os.readlink(path) != text:
            problems.append(f"{name} points to {os.readlink(path)!r}, expected {text!r}")
    for name in fault.fifos:
        if not stat.S_ISFIFO(os.lstat(os.path.join(cwd, name)).st_mode):
            problems.append(f"{name} is no longer a FIFO")
    for name, mode in fault.modes.items():
        path = os.path.join(cwd, name)
        if os.path.lexists(path) and stat.S_IMODE(os.stat(path).st_mode) != mode:
            problems.append(f"{name} has mode {stat.S_IMODE(os.stat(path).st_mode):o}, expected {mode:o}")
    for name in fault.hidden:
        if not is_hidden(os.path.join(cwd, name)):
            problems.append(f"{name} is no longer hidden")
    if fault.swap and os.readlink(fault.swap_path) != fault.swap[2]:
        problems.append(f"{fault.swap[0]} was not swapped to {fault.swap[2]!r}")
    if fault.kernel_partitions is not None and fault.devices:
        seen = kernel_partitions(fault.devices[0])
        if seen != fault.kernel_partitions:
            problems.append(f"the kernel shows partitions {seen}, expected {fault.kernel_partitions}")
    waited = time.monotonic() - fault.started
    if waited < fault.min_seconds:
        problems.append(f"the run took {waited:.1f} s, expected at least {fault.min_seconds} s")
    return problems


def cleanup(fault: Fault) -> None:
    for fd in fault.held + [fd for fd in (fault.answer or ()) if fd >= 0]:
        os.close(fd)
    fault.held.clear()
    fault.answer = None
    # a loop device may hold a file of a mounted file system
    fault.loops.close()
    fault.devices.clear()
    for path in fault.mounted:
        subprocess.run(["umount", path], check=False)
    for path in fault.scratch:
        shutil.rmtree(path, ignore_errors=True)
    fault.mounted.clear()
    fault.scratch.clear()
