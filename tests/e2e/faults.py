"""Fault set-ups for end-to-end cases (Case.fault): symbolic links, FIFOs,
file modes and owners, hidden files (Wine), closed, redirected or broken
standard streams, a
file-size limit, a non-root user, a small tmpfs, a loop-device node, no
null device, and a signal sent while the tool's first fsync is held.
run.py calls the hooks: mount() before the case's files are written,
prepare() after, command() for the command line, preexec() in the child,
watch() while it runs, managed()/after() in the comparison and cleanup() in
its finally block.  Mounts, loop devices, owners and other users need root
(needs_root); the runner skips those cases, with a count, when it is not
root, and those whose commands are missing (missing_commands)."""

import contextlib
import ctypes
import os
import pwd
import resource
import shutil
import signal
import stat
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

from harness import LOSETUP, loop_device

STRACE = shutil.which("strace") or "/usr/bin/strace"
SETPRIV = shutil.which("setpriv") or "/usr/bin/setpriv"
FSYNC = 74  # the x86-64 system call number, as /proc/PID/syscall shows it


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
    owners: Dict[str, str] = field(default_factory=dict)  # name (link, directory, file) -> its user
    no_null_device: bool = False                          # the run sees an empty /dev (a mount namespace)
    broken_pipe: bool = False                             # standard output a pipe nobody reads
    interrupt: Optional[int] = None                       # signal sent while the first fsync is held
    hidden: List[str] = field(default_factory=list)       # Windows hidden attribute (Wine's), also after
    # set while the case runs
    mounted: List[str] = field(default_factory=list)
    loops: contextlib.ExitStack = field(default_factory=contextlib.ExitStack)
    scratch: List[str] = field(default_factory=list)


def needs_root(fault: Optional[Fault]) -> bool:
    """Mounts, loop devices, other owners and users, and a mount namespace
    of its own are root's."""
    return fault is not None and bool(fault.tmpfs or fault.block_device or fault.owners or fault.user
                                      or fault.no_null_device)


def missing_commands(fault: Optional[Fault]) -> List[str]:
    """The commands the set-up calls that this machine does not have."""
    if fault is None:
        return []
    need = []
    if fault.interrupt is not None:
        need.append(STRACE)
    if fault.block_device:
        need.append(LOSETUP)
    if fault.user:
        need.append(SETPRIV)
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


def prepare(fault: Fault, cwd: str) -> None:
    for name, text in fault.links.items():
        os.symlink(text, os.path.join(cwd, name))
    for name in fault.fifos:
        os.mkfifo(os.path.join(cwd, name))
    for name, mode in fault.modes.items():
        os.chmod(os.path.join(cwd, name), mode)
    if fault.block_device:
        node, image = fault.block_device
        dev = fault.loops.enter_context(loop_device(os.path.join(cwd, image)))
        os.mknod(os.path.join(cwd, node), 0o600 | stat.S_IFBLK, os.stat(dev).st_rdev)
    for name in fault.hidden:
        os.setxattr(os.path.join(cwd, name), DOS_ATTRIBUTES, b"0x2")
    for name, user in fault.owners.items():
        who = pwd.getpwnam(user)
        os.lchown(os.path.join(cwd, name), who.pw_uid, who.pw_gid)
    if fault.user:
        # the user reaches the working directory and owns what is in it
        who = pwd.getpwnam(fault.user)
        os.chmod(os.path.dirname(cwd), 0o755)
        for dirpath, dirnames, filenames in os.walk(cwd):
            for name in [dirpath] + [os.path.join(dirpath, n) for n in dirnames + filenames]:
                os.lchown(name, who.pw_uid, who.pw_gid)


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
    if (libc.unshare(CLONE_NEWNS) != 0
            or libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0
            or libc.mount(b"none", b"/dev", b"tmpfs", 0, None) != 0):
        raise OSError(ctypes.get_errno(), "cannot hide /dev")


def preexec(fault: Fault):
    """What the child does before the tool starts."""
    def child():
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
    reach (a clone under /root). For an interrupt the tool's first fsync is
    held for a while (strace injects the delay and detaches, so the tool is
    still the harness's own child)."""
    if fault.interrupt is not None:
        return ([STRACE, "-D", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                 "-e", "inject=fsync:delay_enter=3000000:when=1", exe] + list(argv[1:]), STRACE)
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
    return ([SETPRIV, f"--reuid={who.pw_uid}", f"--regid={who.pw_gid}", "--clear-groups", exe]
            + list(argv[1:]), SETPRIV)


def watch(fault: Fault, pid: int) -> None:
    """While the tool runs: sends the interrupt once its first fsync is held."""
    if fault.interrupt is None:
        return
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/syscall") as f:
                fields = f.read().split()
        except OSError:
            return
        if fields and fields[0] == str(FSYNC):
            os.kill(pid, fault.interrupt)
            return
        time.sleep(0.01)


def managed(fault: Fault, cwd: str, full: str) -> bool:
    """Links, FIFOs and device nodes of the fault: after() checks them, not their contents."""
    name = os.path.relpath(full, cwd)
    return name in fault.links or name in fault.fifos or (
        fault.block_device is not None and name == fault.block_device[0])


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
    return problems


def cleanup(fault: Fault) -> None:
    for path in fault.mounted:
        subprocess.run(["umount", path], check=False)
    fault.loops.close()
    for path in fault.scratch:
        shutil.rmtree(path, ignore_errors=True)
    fault.mounted.clear()
    fault.scratch.clear()
