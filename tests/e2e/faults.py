"""Fault set-ups for end-to-end cases (Case.fault): symbolic links, FIFOs,
file modes, hidden files (Wine), closed or redirected standard streams, a
file-size limit, a non-root user, a small tmpfs and a loop-device node.  run.py calls the
hooks: mount() before the case's files are written, prepare() after,
preexec() in the child, managed()/after() in the comparison and
cleanup() in its finally block.  Mounts, loop devices and other users need
root; cases_faults.py adds those cases only when it runs as root."""

import os
import pwd
import re
import resource
import shutil
import signal
import stat
import subprocess
import tempfile
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

LOSETUP = shutil.which("losetup") or "/sbin/losetup"


@dataclass
class Fault:
    links: Dict[str, str] = field(default_factory=dict)   # name -> link text; still so after the run
    fifos: List[str] = field(default_factory=list)
    modes: Dict[str, int] = field(default_factory=dict)   # permission bits before and after the run
    closed: Tuple[int, ...] = ()                          # descriptors the tool starts without
    stdout_to: Optional[str] = None                       # standard output opened on this path
    fsize: Optional[int] = None                           # RLIMIT_FSIZE in bytes
    user: Optional[str] = None                            # run as this user (root only)
    tmpfs: Optional[Tuple[str, str]] = None               # (directory, size) mounted for the run
    tmpfs_inodes: Optional[int] = None                    # how many files it holds, its root included
    hidden: List[str] = field(default_factory=list)       # Windows hidden attribute (Wine's), also after
    block_device: Optional[Tuple[str, str]] = None        # (node name, image file) over a loop device
    # set while the case runs
    mounted: List[str] = field(default_factory=list)
    loops: List[str] = field(default_factory=list)
    scratch: List[str] = field(default_factory=list)


def mount(fault: Fault, cwd: str) -> None:
    if fault.tmpfs:
        where, size = fault.tmpfs
        path = os.path.join(cwd, where)
        os.makedirs(path, exist_ok=True)
        inodes = f",nr_inodes={fault.tmpfs_inodes}" if fault.tmpfs_inodes else ""
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755{inodes}", "tmpfs",
                        path], check=True)
        fault.mounted.append(path)


def prepare(fault: Fault, cwd: str) -> None:
    for name, text in fault.links.items():
        os.symlink(text, os.path.join(cwd, name))
    for name in fault.fifos:
        os.mkfifo(os.path.join(cwd, name))
    for name, mode in fault.modes.items():
        os.chmod(os.path.join(cwd, name), mode)
    for name in fault.hidden:
        os.setxattr(os.path.join(cwd, name), DOS_ATTRIBUTES, b"0x2")
    if fault.block_device:
        node, image = fault.block_device
        dev = subprocess.run([LOSETUP, "--find", "--show", os.path.join(cwd, image)], check=True,
                             stdout=subprocess.PIPE, text=True).stdout.strip()
        if not re.fullmatch(r"/dev/loop\d+", dev):
            raise RuntimeError(f"losetup gave {dev!r}")
        fault.loops.append(dev)
        os.mknod(os.path.join(cwd, node), 0o600 | stat.S_IFBLK, os.stat(dev).st_rdev)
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


def preexec(fault: Fault):
    """What the child does before the tool starts."""
    def child():
        if fault.stdout_to:
            fd = os.open(fault.stdout_to, os.O_WRONLY)
            os.dup2(fd, 1)
            os.close(fd)
        for fd in fault.closed:
            os.close(fd)
        if fault.fsize is not None:
            # a write beyond the limit fails; wine, unlike the Linux tools, does not ignore the signal itself
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (fault.fsize, fault.fsize))
    return child


def command(fault: Fault, argv, exe, tool: str):
    """The command line of the run. As fault.user it runs, through setpriv, a
    copy of the tool that the user reaches also where the build is out of its
    reach (a clone under /root)."""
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
    setpriv = shutil.which("setpriv") or "/usr/bin/setpriv"
    return ([setpriv, f"--reuid={who.pw_uid}", f"--regid={who.pw_gid}", "--clear-groups", exe]
            + list(argv[1:]), setpriv)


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
    for dev in fault.loops:
        subprocess.run([LOSETUP, "--detach", dev], check=False)
    for path in fault.scratch:
        shutil.rmtree(path, ignore_errors=True)
    fault.mounted.clear()
    fault.loops.clear()
    fault.scratch.clear()
