#!/usr/bin/env python3
"""End-to-end suite for kelmo, bootpull and secpull.

    python3 tests/e2e/run.py --target linux --bin build/linux [--contact C]
    python3 tests/e2e/run.py --target wine  --bin build/windows [--contact C]
    C is the BANNER_CONTACT the tools were built with (default: the one in
    the CMakeCache.txt of the --bin tree).
    options: -k SUBSTRING (repeatable: run the cases whose name holds one of
             them), -v (list passing cases too, show the command lines),
             --update-golden (rewrite the multi-line expected texts under
             expected/ from the outputs of this run, for review with git diff),
             --devices native (every case on the native device paths)

Every case runs in a fresh temporary directory ROOT, in ROOT/w.  The
shipped tools reach their drives through a device map: images under
ROOT/disks/ and the map ROOT/disks.map (KELMO_DEVICE_MAP=../disks.map).
The cases about the machine's own device names (Case.native) run on the
native paths instead: the Linux test-device build (--bin/test-devices) with
./dev/NAME and ./sys/block/NAME/device, or under Wine symlinks in
$WINEPREFIX/dosdevices.  Standard output, standard error, the exit status
and the bytes of every file under ROOT (images and map included) are
compared whole.  The last line printed is "N passed, M failed"; the exit
status is 0 only when M is 0.
"""

import argparse
import difflib
import os
import pty
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
from typing import Optional

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

import e2elib  # noqa: E402
from e2elib import DIR, DISK_NAMES, Case, Image, first_difference, to_bytes  # noqa: E402
import cases as case_table  # noqa: E402
import faults  # noqa: E402

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
TIMEOUT = 120  # seconds; only a guard against a hanging tool


def build_setting(bindir: str, name: str) -> Optional[str]:
    """A cache variable of the build tree that holds bindir, or None."""
    d = os.path.abspath(bindir)
    for _ in range(3):
        try:
            with open(os.path.join(d, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
                for line in f:
                    if line.startswith(name + ":"):
                        return line.split("=", 1)[1].rstrip("\n")
        except FileNotFoundError:
            pass
        d = os.path.dirname(d)
    return None


def use_contact(contact: Optional[str], bindir: str, what: str) -> Optional[int]:
    """Sets the contact the banners carry (the one given, else the build's)
    and the version --version prints (the build's). None when both are
    known, else the status of a skip (a failure under CI)."""
    e2elib.CONTACT = contact or build_setting(bindir, "BANNER_CONTACT")
    e2elib.VERSION = build_setting(bindir, "CMAKE_PROJECT_VERSION")
    if e2elib.CONTACT is not None and e2elib.VERSION is not None:
        return None
    return skip_or_fail(what, f"no --contact and no BANNER_CONTACT or project version in the "
                        f"build tree of {bindir}")


def in_ci() -> bool:
    return os.environ.get("CI", "").lower() == "true"


def skip_or_fail(what: str, why: str) -> int:
    """A missing prerequisite skips the suite, except under CI, where it fails."""
    if in_ci():
        print(f"FAIL: {what}: {why} (CI=true)")
        print("0 passed, 1 failed")
        return 1
    print(f"SKIP: {what}: {why}")
    print("0 passed, 0 failed")
    return 0


# --------------------------------------------------------------------------
# rendering of differences

def _escape_line(line: bytes) -> str:
    out = []
    for c in line:
        if c == 0x5C:
            out.append("\\\\")
        elif c == 0x0A:
            out.append("\\n")
        elif c == 0x0D:
            out.append("\\r")
        elif c == 0x09:
            out.append("\\t")
        elif 0x20 <= c < 0x7F:
            out.append(chr(c))
        else:
            out.append("\\x%02x" % c)
    return "".join(out)


def text_diff(want: bytes, got: bytes) -> str:
    a = [_escape_line(x) for x in want.splitlines(keepends=True)]
    b = [_escape_line(x) for x in got.splitlines(keepends=True)]
    lines = difflib.unified_diff(a, b, "expected", "actual", lineterm="", n=3)
    return "\n".join("    " + x for x in lines)


def bytes_diff(want: bytes, got: bytes) -> str:
    if len(want) != len(got):
        head = f"length {len(got)}, expected {len(want)}"
    else:
        head = "same length"
    n = min(len(want), len(got))
    i = next((k for k in range(n) if want[k] != got[k]), n)
    return "    " + head + "\n    " + first_difference(want, got, 0, i).replace("\n", "\n    ")


# --------------------------------------------------------------------------
# targets

class Target:
    """Runs the shipped tools through a device map, and the cases about the
    machine's own device names (Case.native) on the native paths."""
    name = ""
    pipes = True  # standard output and error as pipes (else files)

    def __init__(self, bindir: str, use_map: bool):
        self.bindir = os.path.abspath(bindir)
        self.use_map = use_map

    def exe(self, tool: str, native: bool = False) -> str:
        raise NotImplementedError

    def exe_for(self, case: Case) -> str:
        return self.exe(case.tool, self.native(case))

    def native(self, case: Case) -> bool:
        return case.native or case.sysblock is not None or not self.use_map

    def prepare(self) -> None:
        pass

    def finish(self) -> None:
        pass

    def layout(self, case: Case, root: str, cwd: str):
        """Lays out the case's drives; returns (environment additions, the
        images and the files to compare by path under root, the texts of
        the Slots)."""
        if self.native(case):
            env, images, files, slots = self.native_layout(case, cwd)
            return env, images, dict(files, **write_root_files(case, root)), slots
        return map_layout(case, root)

    def native_layout(self, case: Case, cwd: str):
        raise NotImplementedError

    def unlayout(self) -> None:
        pass

    def command(self, case: Case, env_add):
        """(argv, executable, env)"""
        raise NotImplementedError

    def tty_run(self, argv, exe, cwd, env, typeahead: bytes, answer: bytes):
        """A run with standard input on a terminal (see _tty_run)."""
        return _tty_run(argv, exe, cwd, env, typeahead, answer)

    def normalise(self, case: Case, out: bytes, err: bytes):
        return out, err


def _write_image(img: Image, path: str) -> None:
    os.makedirs(os.path.dirname(path), exist_ok=True)
    img.write_to(path)


MAP = "disks.map"


def native_env(case: Case):
    return {} if case.map_env is None else {"KELMO_DEVICE_MAP": case.map_env}


def map_layout(case: Case, root: str):
    """Images under root/disks/ and the map root/disks.map naming them; the
    tools run in root/w with KELMO_DEVICE_MAP=../disks.map."""
    images, slots, lines = {}, {}, []
    drives = {0x80 + i: (img, case.disks_after.get(i, img)) for i, img in enumerate(case.disks)}
    drives.update({n: (img, case.floppies_after.get(n, img)) for n, img in case.floppies.items()})
    if case.device_map is None:
        for d, (img, after) in sorted(drives.items()):
            if img is None:
                continue
            rel = f"disks/disk{d:02X}.img"
            _write_image(img, os.path.join(root, rel))
            images[rel] = after
            lines.append(f"{d:02X} {rel}\n")
            slots[f"dev{d:02X}"] = "../" + rel
    for rel, img in case.map_images.items():
        _write_image(img, os.path.join(root, rel))
        images[rel] = case.map_images_after.get(rel, img)
    files = dict(case.root_files)
    files[MAP] = "".join(lines) if case.device_map is None else case.device_map
    files = write_files(files, root)
    env = {"KELMO_DEVICE_MAP": "../" + MAP if case.map_env is None else case.map_env}
    return env, images, files, slots


def write_files(files, root: str):
    """Writes files (path under root: text) and returns them as bytes."""
    files = {rel: to_bytes(text) for rel, text in files.items()}
    for rel, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
        with open(os.path.join(root, rel), "wb") as f:
            f.write(data)
    return files


def write_root_files(case: Case, root: str):
    return write_files(case.root_files, root)


class LinuxTarget(Target):
    name = "linux"
    pipes = True

    def __init__(self, bindir, use_map, wrap=None):
        super().__init__(bindir, use_map)
        self.wrap = wrap

    def exe(self, tool, native=False):
        return os.path.join(self.bindir, "test-devices", tool) if native else os.path.join(self.bindir, tool)

    def native_layout(self, case, cwd):
        images = {}
        # DriveNo 0..7F is /dev/fdN: one that is not there is a failed open
        slots = {f"gone{n:02X}": f"Cannot open ./dev/fd{n}: No such file or directory\n"
                 for n in range(0x80)}
        os.makedirs(os.path.join(cwd, "dev"), exist_ok=True)
        os.makedirs(os.path.join(cwd, "sys", "block"), exist_ok=True)
        if case.sysblock is not None:
            for name, has_device, img in case.sysblock:
                d = os.path.join(cwd, "sys", "block", name)
                os.makedirs(d, exist_ok=True)
                if has_device:
                    os.makedirs(os.path.join(d, "device"), exist_ok=True)
                if img is not None:
                    _write_image(img, os.path.join(cwd, "dev", name))
                    images[os.path.join("w", "dev", name)] = img
        else:
            # an absent disk between present ones keeps its sys/block entry
            # (no image) so that later disks keep their numbers
            for i, img in enumerate(case.disks):
                os.makedirs(os.path.join(cwd, "sys", "block", DISK_NAMES[i], "device"))
                slots[f"dev{0x80 + i:02X}"] = f"./dev/{DISK_NAMES[i]}"
                if img is not None:
                    _write_image(img, os.path.join(cwd, "dev", DISK_NAMES[i]))
                    images[os.path.join("w", "dev", DISK_NAMES[i])] = case.disks_after.get(i, img)
        for n, img in case.floppies.items():
            _write_image(img, os.path.join(cwd, "dev", f"fd{n}"))
            images[os.path.join("w", "dev", f"fd{n}")] = case.floppies_after.get(n, img)
            slots[f"dev{n:02X}"] = f"./dev/fd{n}"
        return native_env(case), images, {}, slots

    def command(self, case, env_add):
        env = dict(os.environ)
        env.pop("KELMO_DEVICE_MAP", None)
        env.update(env_add)
        if self.wrap:
            # the wrapper (valgrind) passes the tool's path as its program name
            return self.wrap + [self.exe_for(case)] + list(case.args), self.wrap[0], env
        return [case.argv0 or case.tool] + list(case.args), self.exe_for(case), env

    def normalise(self, case, out, err):
        if self.wrap and case.argv0 is None:
            err = re.sub(rb"(?m)^syntax: \S+ ", b"syntax: " + case.tool.encode() + b" ", err, count=1)
        if self.wrap:
            # valgrind's note on a device request it does not know (the loop and
            # partition requests) is no error of the tool; errors change the status
            err = re.sub(rb"==\d+== Warning: noted but unhandled ioctl 0x[0-9a-f]+ with no size/direction "
                         rb"hints\.\n(==\d+==    .*\n){2}", b"", err)
        return out, err


class WineTarget(Target):
    name = "wine"
    pipes = False

    def __init__(self, bindir, use_map):
        super().__init__(bindir, use_map)
        self.prefix = None
        self.links = []
        self.server = None

    def exe(self, tool, native=False):
        return os.path.join(self.bindir, tool + ".exe")

    def env(self):
        env = dict(os.environ)
        env.pop("KELMO_DEVICE_MAP", None)
        env["WINEPREFIX"] = self.prefix
        env["WINEDEBUG"] = "-all"
        env.pop("DISPLAY", None)
        return env

    def prepare(self):
        self.prefix = tempfile.mkdtemp(prefix="e2e-wineprefix-")
        # the server first, so that no later step's output pipe is held by it
        self.server = subprocess.Popen([WINESERVER, "-p"], env=self.env(),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        with tempfile.TemporaryFile() as log:
            r = subprocess.run([WINE, "wineboot", "-i"], env=self.env(), stdin=subprocess.DEVNULL,
                               stdout=log, stderr=log, timeout=300)
            if r.returncode != 0:
                log.seek(0)
                raise RuntimeError("wineboot -i failed:\n" + log.read().decode(errors="replace"))
        self.dosdevices = os.path.join(self.prefix, "dosdevices")
        # leave no device link that wine may have made on its own: the cases
        # reach only the images they lay out
        for name in os.listdir(self.dosdevices):
            if name.endswith("::") or name.lower().startswith("physicaldrive"):
                os.unlink(os.path.join(self.dosdevices, name))

    def finish(self):
        if self.prefix is None:
            return
        try:
            subprocess.run([WINESERVER, "-k"], env=self.env(), timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run([WINESERVER, "-w"], env=self.env(), timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            pass
        if self.server is not None:
            try:
                self.server.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.server.kill()
        shutil.rmtree(self.prefix, ignore_errors=True)
        self.prefix = None

    def _link(self, name, target):
        path = os.path.join(self.dosdevices, name)
        os.symlink(target, path)
        self.links.append(path)

    def native_layout(self, case, cwd):
        assert case.sysblock is None, "sysblock layouts are Linux only"
        images = {}
        # Wine's disk devices are links to files: their size stays unknown,
        # and a physical drive that is not there is a failed open
        slots = {f"gone{0x80 + i:02X}": f"Cannot open \\\\.\\PhysicalDrive{i}: No such file or directory\n"
                 for i in range(0x80)}
        slots.update({f"gone{n:02X}": f"Cannot open \\\\.\\{chr(65 + n)}:: No such file or directory\n"
                      for n in range(26)})
        slots.update({f"what{d:02X}": "size unknown" for d in (0, 1, 0x80, 0x81, 0x82, 0x83)})
        os.makedirs(os.path.join(cwd, "dev"), exist_ok=True)
        for i, img in enumerate(case.disks):
            slots[f"dev{0x80 + i:02X}"] = f"\\\\.\\PhysicalDrive{i}"
            if img is not None:
                path = os.path.join(cwd, "dev", DISK_NAMES[i])
                _write_image(img, path)
                self._link(f"physicaldrive{i}", path)
                images[os.path.join("w", "dev", DISK_NAMES[i])] = case.disks_after.get(i, img)
        for n, img in case.floppies.items():
            assert n in (0, 1), "wine cases know the floppies A: and B: only"
            path = os.path.join(cwd, "dev", f"fd{n}")
            _write_image(img, path)
            self._link("ab"[n] + "::", path)
            images[os.path.join("w", "dev", f"fd{n}")] = case.floppies_after.get(n, img)
            slots[f"dev{n:02X}"] = f"\\\\.\\{'AB'[n]}:"
        return native_env(case), images, {}, slots

    def unlayout(self):
        for path in self.links:
            if os.path.lexists(path):
                os.unlink(path)
        self.links = []

    def command(self, case, env_add):
        return [WINE, self.exe(case.tool)] + list(case.args), WINE, dict(self.env(), **env_add)

    def tty_run(self, argv, exe, cwd, env, typeahead, answer):
        return _tmux_run(argv, cwd, env, typeahead, answer)

    def normalise(self, case, out, err):
        out = out.replace(b"\r\n", b"\n")
        err = err.replace(b"\r\n", b"\n")
        # the program name wine passes is the Windows path of the .exe
        err = re.sub(rb"(?m)^syntax: \S+ ", b"syntax: " + case.tool.encode() + b" ", err, count=1)
        return out, err


# --------------------------------------------------------------------------
# running one case

def _drive_of_kelmo_write(case: Case):
    """The low 8 bits of the drive a kelmo -w/-i case addresses, else None."""
    action, drive, args, i = None, 0x80, case.args, 0
    while i < len(args):
        a = args[i]
        if a.startswith("-"):
            action, i = a[1:2], i + 2
            continue
        m = re.match(r"\s*[+-]?(0[xX])?([0-9a-fA-F]*)", a)
        if m and m.group(2):
            drive = int(m.group(2), 16) & 0xFF
        i += 1
    return drive if action in ("w", "i") else None


def _safe(case: Case) -> None:
    """Refuse a case that would let a write action reach a drive the case did
    not lay out (under wine an unmapped drive letter may reach a host disk)."""
    if case.tool != "kelmo":
        return
    d = _drive_of_kelmo_write(case)
    if d is None:
        return
    ok = d >= 0x80 or d in case.floppies
    if not ok:
        raise RuntimeError(f"{case.name}: kelmo write action on drive {d:02X} that is no laid-out image")


def _plain_run(argv, exe, cwd, env, stdin: bytes, pipes: bool, preexec=None, watch=None):
    """Run with standard input from `stdin`.  With pipes the outputs are
    pipes (as in a shell pipeline); else they go to files, so that only the
    tool itself is waited for (not a helper process that inherited them,
    such as a wine service)."""
    if pipes:
        try:
            r = subprocess.run(argv, executable=exe, cwd=cwd, env=env, input=stdin,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
            return r.stdout, r.stderr, r.returncode
        except subprocess.TimeoutExpired as e:
            return e.stdout or b"", (e.stderr or b"") + b"\n[harness: timed out]\n", None
    with tempfile.TemporaryFile() as fin, tempfile.TemporaryFile() as fout, \
            tempfile.TemporaryFile() as ferr:
        fin.write(stdin)
        fin.seek(0)
        p = subprocess.Popen(argv, executable=exe, cwd=cwd, env=env, stdin=fin, stdout=fout, stderr=ferr,
                             preexec_fn=preexec)
        if watch is not None:
            watch(p.pid, ferr)
        try:
            status = p.wait(timeout=TIMEOUT)
            note = b""
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            status, note = None, b"\n[harness: timed out]\n"
        fout.seek(0)
        ferr.seek(0)
        return fout.read(), ferr.read() + note, status


def _tty_run(argv, exe, cwd, env, typeahead: bytes, answer: bytes):
    """Run with standard input on a pty: type `typeahead` before the tool
    starts, wait until it blocks reading its input, then type `answer`."""
    master, slave = pty.openpty()
    try:
        os.write(master, typeahead)
        fout, ferr = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        p = subprocess.Popen(argv, executable=exe, cwd=cwd, env=env, stdin=slave, stdout=fout, stderr=ferr)
        os.close(slave)
        slave = -1
        deadline = time.monotonic() + TIMEOUT
        waiting = False
        while time.monotonic() < deadline and p.poll() is None:
            try:
                with open(f"/proc/{p.pid}/syscall") as f:
                    fields = f.read().split()
            except OSError:
                fields = []
            # read(0, ...) or a poll/select variant: blocked on its input
            if fields and (fields[0] == "0" and fields[1] == "0x0" or fields[0] in ("7", "23", "270", "271")):
                waiting = True
                break
            time.sleep(0.02)
        if waiting:
            os.write(master, answer)
        note = b"" if waiting else b"\n[harness: the tool never waited for its input]\n"
        try:
            status = p.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            status, note = None, note + b"\n[harness: timed out]\n"
        fout.seek(0)
        ferr.seek(0)
        out, err = fout.read(), ferr.read() + note
        fout.close()
        ferr.close()
        return out, err, status
    finally:
        if slave >= 0:
            os.close(slave)
        os.close(master)


TMUX = shutil.which("tmux") or "/usr/bin/tmux"
TYPING_DELAY = 1.5  # seconds from the prompt to the answer; six times what the tools take in


def _keys(text: bytes):
    """tmux send-keys -H arguments that type text: a line feed is the Enter key."""
    return ["%02x" % (0x0D if c == 0x0A else c) for c in text]


def _tmux_run(argv, cwd, env, typeahead: bytes, answer: bytes):
    """_tty_run for Wine: the tool runs in a tmux pane of a tmux server of
    its own, so that Wine gives it a console on the pane's terminal;
    standard output and error go to files.  `typeahead` is typed at once,
    `answer` a while after standard error ends with the prompt (a 03 byte is
    Ctrl+C): the tools first take in what was typed ahead, and under Wine the
    console reads its terminal only when asked."""
    scratch = tempfile.mkdtemp(prefix="e2e-tmux-")
    server = ["-S", os.path.join(scratch, "tmux.socket"), "-f", "/dev/null"]
    out_path, err_path, status_path = (os.path.join(scratch, n) for n in ("out", "err", "status"))
    script = os.path.join(scratch, "run.sh")
    with open(script, "w") as f:
        f.write("".join(f"export {k}={shlex.quote(v)}\n" for k, v in env.items()))
        f.write(f"cd {shlex.quote(cwd)} || exit 99\n")
        f.write(" ".join(shlex.quote(a) for a in argv)
                + f" >{shlex.quote(out_path)} 2>{shlex.quote(err_path)}\n")
        f.write(f"echo $? >{shlex.quote(status_path)}.new && mv {shlex.quote(status_path)}.new "
                f"{shlex.quote(status_path)}\n")
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def read(path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def finished():
        return os.path.exists(status_path)

    def gone():
        return subprocess.run([TMUX] + server + ["has-session"], **quiet).returncode != 0

    try:
        # bash, which outlives an interrupt of its command (dash would end with it)
        subprocess.run([TMUX] + server + ["new-session", "-d", "-x", "120", "-y", "40",
                                          "bash " + shlex.quote(script)], check=True, **quiet)
        if typeahead:
            subprocess.run([TMUX] + server + ["send-keys", "-H"] + _keys(typeahead), **quiet)
        deadline = time.monotonic() + TIMEOUT
        waiting = False
        while time.monotonic() < deadline and not finished():
            if read(err_path).replace(b"\r\n", b"\n").endswith(to_bytes(e2elib.PROMPT)):
                waiting = True
                break
            time.sleep(0.02)
        if waiting and answer:
            time.sleep(TYPING_DELAY)
            subprocess.run([TMUX] + server + ["send-keys", "-H"] + _keys(answer), **quiet)
        note = b"" if waiting else b"\n[harness: the tool never waited for its input]\n"
        while time.monotonic() < deadline and not finished() and not gone():
            time.sleep(0.05)
        status = None
        if finished():
            status = int(read(status_path).decode().strip() or "-1")
        else:
            note += b"\n[harness: timed out]\n"
        return read(out_path), read(err_path) + note, status
    finally:
        subprocess.run([TMUX] + server + ["kill-server"], **quiet)
        shutil.rmtree(scratch, ignore_errors=True)


def _tree_files(root: str):
    """All regular files and symlinks under root (relative paths)."""
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        for d in list(dirnames):
            if os.path.islink(os.path.join(dirpath, d)):
                found.append(os.path.relpath(os.path.join(dirpath, d), root))
                dirnames.remove(d)
        for f in filenames:
            found.append(os.path.relpath(os.path.join(dirpath, f), root))
    return sorted(found)


def map_only(case: Case) -> bool:
    return not case.native and (case.device_map is not None or bool(case.map_images)
                                or case.map_env is not None)


# Each tool, given a map that does not exist, must refuse it (status 2,
# "no-such.map:0: ..."): a build that ignores the map reaches the machine's disks.
MAP_PROBES = (("secpull", ["0", "7F"]), ("bootpull", ["1", "7F"]), ("kelmo", ["7F"]))
NO_MAP = "no-such.map"


def keeps_to_map(status, err: bytes) -> bool:
    return status == 2 and (NO_MAP + ":0: ").encode() in err


def map_refused(target: Target) -> Optional[str]:
    """Why the shipped tools cannot be trusted to keep to a device map, or None."""
    with tempfile.TemporaryDirectory(prefix="e2e-probe-") as d:
        for tool, args in MAP_PROBES:
            argv, exe, env = target.command(Case("probe", tool, args), {"KELMO_DEVICE_MAP": NO_MAP})
            out, err, status = _plain_run(argv, exe, d, env, b"", target.pipes)
            if not keeps_to_map(status, err):
                return f"{target.exe(tool)} does not keep to KELMO_DEVICE_MAP"
    return None


def run_case(target: Target, case: Case, verbose: bool, update_golden: bool = False):
    """Returns a list of problem texts (empty when the case passed)."""
    _safe(case)
    root = tempfile.mkdtemp(prefix="e2e-")
    cwd = os.path.join(root, "w")
    os.mkdir(cwd)
    problems = []
    try:
        # mounted first, so that drives can be laid out on the mounted file system
        if case.fault:
            faults.mount(case.fault, cwd)
        env_add, expect_images, layout_files, slots = target.layout(case, root, cwd)
        e2elib.SLOTS = slots
        for name, content in case.files.items():
            path = os.path.join(cwd, name)
            if content is DIR:
                os.makedirs(path, exist_ok=True)
            else:
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(to_bytes(content))
        if case.fault:
            faults.prepare(case.fault, cwd)
        argv, exe, env = target.command(case, env_add)
        if case.fault:
            argv, exe = faults.command(case.fault, argv, exe, target.exe_for(case))
        if verbose:
            print(f"  $ {' '.join(repr(a) if (' ' in a or not a) else a for a in argv)}")
        if case.fault:
            # standard output and error as files, so that the fault can redirect or close them
            out, err, status = _plain_run(argv, exe, cwd, env, to_bytes(case.stdin), False,
                                          faults.preexec(case.fault),
                                          lambda pid, err: faults.watch(case.fault, pid, err,
                                                                        to_bytes(case.stdin)))
        elif case.tty_typeahead is not None:
            out, err, status = target.tty_run(argv, exe, cwd, env, case.tty_typeahead,
                                              to_bytes(case.stdin))
        else:
            out, err, status = _plain_run(argv, exe, cwd, env, to_bytes(case.stdin), target.pipes)
        out, err = target.normalise(case, out, err)

        if update_golden:
            e2elib.learn_golden(case.out, out)
            e2elib.learn_golden(case.expected_err(), err)
        for name in e2elib.missing_golden(case.out) + e2elib.missing_golden(case.expected_err()):
            problems.append(f"no golden file expected/{name} (--update-golden writes it)")
        want_out, want_err = to_bytes(case.out), to_bytes(case.expected_err())
        if status != case.status:
            problems.append(f"exit status {status}, expected {case.status}")
        if out != want_out:
            problems.append("stdout differs:\n" + text_diff(want_out, out))
        if err != want_err:
            problems.append("stderr differs:\n" + text_diff(want_err, err))

        # every file under the case directory: the expected files and images
        expect_files = {}
        for name, content in case.files.items():
            if content is not DIR:
                expect_files[os.path.normpath(os.path.join("w", name))] = to_bytes(content)
        for name, content in case.files_after.items():
            key = os.path.normpath(os.path.join("w", name))
            if content is None:
                expect_files.pop(key, None)
            else:
                expect_files[key] = to_bytes(content)
        expect_files.update(layout_files)

        present = _tree_files(root)
        shown = lambda p: os.path.relpath(os.path.join(root, p), cwd)  # noqa: E731
        for p in present:
            full = os.path.join(root, p)
            if case.fault and faults.managed(case.fault, cwd, full):
                continue
            if p in expect_images:
                why = expect_images[p].compare_file(full)
                if why:
                    problems.append(f"image {shown(p)} differs: " + why.replace("\n", "\n    "))
            elif p in expect_files:
                with open(full, "rb") as f:
                    got = f.read()
                if got != expect_files[p]:
                    problems.append(f"file {shown(p)} differs:\n" + bytes_diff(expect_files[p], got))
            else:
                size = os.path.getsize(full) if os.path.isfile(full) else "?"
                problems.append(f"unexpected file {shown(p)} ({size} bytes)")
        for p in list(expect_files) + list(expect_images):
            if p not in present:
                problems.append(f"missing file {shown(p)}")
        if case.fault:
            problems += faults.after(case.fault, cwd)
    finally:
        if case.fault:
            faults.cleanup(case.fault)
        target.unlayout()
        shutil.rmtree(root, ignore_errors=True)
    return problems


# --------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description="end-to-end tests of kelmo, bootpull and secpull")
    ap.add_argument("--target", choices=("linux", "wine"), required=True)
    ap.add_argument("--bin", required=True,
                    help="directory of the shipped tools (for linux it holds test-devices/)")
    ap.add_argument("--devices", choices=("map", "native"), default="map",
                    help="map: the shipped tools through a device map, the native cases on the "
                    "native paths (default); native: every case on the native paths")
    ap.add_argument("-k", action="append", default=[], metavar="SUBSTRING",
                    help="run only cases whose name contains SUBSTRING")
    ap.add_argument("-v", action="store_true", help="verbose")
    ap.add_argument("--contact", help="the build's BANNER_CONTACT (default: from the CMakeCache.txt "
                    "of the --bin tree)")
    ap.add_argument("--update-golden", action="store_true",
                    help="rewrite the golden files under expected/ from this run's outputs")
    ap.add_argument("--wrap", metavar="COMMAND",
                    help="linux target: run every tool under COMMAND (such as valgrind)")
    opts = ap.parse_args()
    use_map = opts.devices == "map"
    bindir = opts.bin.rstrip("/")
    if opts.target == "linux" and os.path.basename(bindir) == "test-devices":
        bindir = os.path.dirname(bindir) or "."
    if (status := use_contact(opts.contact, bindir, "e2e suite")) is not None:
        return status

    cases = case_table.all_cases()
    names = [c.name for c in cases]
    dup = {n for n in names if names.count(n) > 1}
    if dup:
        print("duplicate case names: " + ", ".join(sorted(dup)))
        print("0 passed, 1 failed")
        return 1
    for why in case_table.skipped(opts.target):
        print(f"SKIP: {why}")
    cases = [c for c in cases if opts.target in c.targets]
    if not use_map:
        cases = [c for c in cases if not map_only(c)]
    if opts.k:
        cases = [c for c in cases if any(k in c.name for k in opts.k)]

    wrap = opts.wrap.split() if opts.wrap else None
    if wrap:
        # a program name as typed cannot pass through the wrapper
        cases = [c for c in cases if c.argv0 is None]
        # nor does the wrapper start without its own standard streams
        cases = [c for c in cases if not (c.fault and c.fault.closed)]
    target = LinuxTarget(bindir, use_map, wrap) if opts.target == "linux" else WineTarget(bindir, use_map)
    passed = failed = 0

    if opts.target == "wine" and not os.access(WINE, os.X_OK):
        return skip_or_fail("wine target", f"{WINE} not found")

    missing = sorted({target.exe_for(c) for c in cases if not os.access(target.exe_for(c), os.X_OK)})
    if missing:
        if in_ci():
            print(f"FAIL: missing binaries (CI=true): {', '.join(missing)}")
            failed += sum(1 for c in cases if target.exe_for(c) in missing)
        else:
            print(f"SKIP: missing binaries, their cases are skipped: {', '.join(missing)}")
        cases = [c for c in cases if target.exe_for(c) not in missing]

    if cases:
        target.prepare()
    try:
        if any(not target.native(c) for c in cases):
            why = map_refused(target)
            if why:
                # a build that ignores the map would reach the machine's disks
                print(f"FAIL: {why}; no case runs")
                failed += len(cases)
                cases = []
        for case in cases:
            if opts.v:
                print(f"case {case.name}")
            try:
                problems = run_case(target, case, opts.v, opts.update_golden)
            except Exception as e:  # a harness failure counts against the case
                problems = [f"harness error: {type(e).__name__}: {e}"]
            if problems:
                failed += 1
                print(f"FAIL {case.name}")
                for p in problems:
                    print("  " + p)
            else:
                passed += 1
                if opts.v:
                    print(f"ok   {case.name}")
    finally:
        target.finish()
    if opts.update_golden:
        for path in e2elib.write_learned_golden():
            print(f"updated {os.path.relpath(path)}")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
