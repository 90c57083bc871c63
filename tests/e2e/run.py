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
             --devices native (every case on the native device paths),
             --wine-prefix DIR (copy the prefix tests/wine_prefix.py made)

Every case runs in a fresh temporary directory ROOT, in ROOT/w.  The
shipped tools reach their drives through a device map that lists only the
case's own images: images under ROOT/disks/ and the map ROOT/disks.map
(KELMO_DEVICE_MAP=../disks.map); before any case runs, each tool must refuse
a map that does not exist, so that a build that ignores the map runs
nothing.  The cases about the machine's own device names (Case.native) run
on the native paths instead: the Linux test-device build (--bin/test-devices),
which reaches only ./dev/NAME and ./sys/block/NAME/device under its working
directory (checked before the first such case), or under Wine links in
$WINEPREFIX/dosdevices to the case's images.  Under Wine kelmo, the one tool
that writes to a disk, runs only through a device map.  Standard output,
standard error, the exit status and the bytes of every file under ROOT
(images and map included) are compared whole (harness.outcome_differences).

A case the run cannot have (not root, a missing command or binary, wine
missing) is counted on a SKIP line with the reason; under CI=true a missing
command, binary or wine fails instead.  Under Wine, a case that fails while
Wine's own infrastructure failed (a "wine client error" or one of Wine's
error lines on its standard error, the wineserver ended, or the run wrote
nothing at all, not even the banner every run writes first) is run once
more, laid out afresh, with a RETRY line saying why; the tools' own
failures are never retried.  The last line
printed is "N passed, M failed" (", K retried" when a case was); the exit
status is 0 only when M is 0.
"""

import argparse
import os
import pty
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from typing import Callable, List, Optional

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

import e2elib  # noqa: E402
from e2elib import DIR, DISK_NAMES, Case, Image, to_bytes  # noqa: E402
import cases as case_table  # noqa: E402
import faults  # noqa: E402
from harness import (SKIPPED, TIMEOUT, device_root_refused, disk_outside, in_ci, map_refused, outcome_differences,  # noqa: E402
                     plain_run, skip_or_fail, use_contact, wait_for)

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"


# --------------------------------------------------------------------------
# targets

class Target:
    """Runs the shipped tools through a device map, and the cases about the
    machine's own device names (Case.native) on the native paths."""
    name = ""
    pipes = True  # standard output and error as pipes (else files)
    abandon = None  # why a run cannot end any more (harness.plain_run), or None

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

    def refuses(self, case: Case) -> bool:
        """A case this target never runs, whatever it expects."""
        return False

    def probe(self, tool: str, args, env_add, cwd: str, native: bool = False):
        """A run of a tool outside any case (the probes)."""
        argv, exe, env = self.command(Case("probe", tool, list(args), native=native), env_add)
        return plain_run(argv, exe, cwd, env, b"", self.pipes)

    def untrusted(self, cases) -> Optional[str]:
        """Why no case may run: a build that ignores the device map would
        reach the machine's disks."""
        if any(not self.native(c) or c.map_env for c in cases):
            return map_refused(self.probe, self.bindir)
        return None

    def infrastructure_failure(self, case: Case, out: bytes, err: bytes) -> Optional[str]:
        """Why the run, as its outputs came, failed for a reason of the
        platform's stand-in, not of the tool, or None."""
        return None

    def recover(self) -> None:
        """Brings back what infrastructure_failure saw go."""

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

    def untrusted(self, cases):
        why = super().untrusted(cases)
        if why is None and any(self.native(c) for c in cases):
            def native(tool, args, env_add, cwd):
                return self.probe(tool, args, env_add, cwd, native=True)
            why = device_root_refused(native, os.path.join(self.bindir, "test-devices"))
        return why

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
            # valgrind's note on an ioctl it does not know (a loop device's
            # status, a partition request) is no error of the tool's: its
            # errors set the status. It may follow the question, which ends
            # in no line feed.
            err = re.sub(rb"==\d+== Warning: noted but unhandled ioctl .*\n(==\d+==    .*\n)*", b"", err)
        return out, err


# a line of Wine's own debugging channel: "0123:err:class:function text",
# without the thread's number before the first thread is made
WINE_ERROR = rb"(?:[0-9a-f]{4}:)?err:[a-z0-9_]+:[^\n]*\n"


class WineTarget(Target):
    name = "wine"
    pipes = False

    def __init__(self, bindir, use_map, template=None):
        super().__init__(bindir, use_map)
        self.template = template
        self.prefix = None
        self.links = []
        self.server = None
        # a client whose server went may wait for ever (on its console)
        self.abandon = self.server_gone

    def exe(self, tool, native=False):
        return os.path.join(self.bindir, tool + ".exe")

    def env(self):
        env = dict(os.environ)
        env.pop("KELMO_DEVICE_MAP", None)
        env["WINEPREFIX"] = self.prefix
        # Wine's own error lines tell why a run that failed failed; they are
        # taken out of standard error (normalise)
        env["WINEDEBUG"] = "-all,err+all"
        env.pop("DISPLAY", None)
        return env

    def prepare(self):
        # a set-up that lost its server is made once more, afresh
        for last in (False, True):
            try:
                self.boot()
                return
            except RuntimeError as e:
                broken = self.server_gone()
                if last or broken is None:
                    raise
                print(f"RETRY the Wine prefix: {broken}: {e}".rstrip())
                self.finish()

    def boot(self):
        self.prefix = tempfile.mkdtemp(prefix="e2e-wineprefix-")
        self.dosdevices = os.path.join(self.prefix, "dosdevices")
        # the prefix made once for every Wine suite (tests/wine_prefix.py), copied
        if self.template and os.path.exists(os.path.join(self.template, ".kelmo-prefix-ready")):
            shutil.copytree(self.template, self.prefix, symlinks=True, dirs_exist_ok=True)
            self.start_server()
            self.clear_devices()
            return
        self.start_server()
        with tempfile.TemporaryFile() as log:
            p = subprocess.Popen([WINE, "wineboot", "-i"], env=self.env(), stdin=subprocess.DEVNULL,
                                 stdout=log, stderr=log)
            status, note = wait_for(p, self.server_gone, timeout=300)
            if status != 0:
                log.seek(0)
                raise RuntimeError("wineboot -i failed:\n" + log.read().decode(errors="replace")
                                   + note.decode())
        self.clear_devices()

    def start_server(self):
        """A persistent wineserver in the foreground, a child of the harness
        whose end shows; it takes connections before any wine client starts,
        so that no client starts a server of its own."""
        # the server first, so that no later step's output pipe is held by it
        self.server = subprocess.Popen([WINESERVER, "-f", "-p"], env=self.env(), cwd=self.prefix,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        # the server makes its socket in its own directory, where it works
        while not os.path.exists(f"/proc/{self.server.pid}/cwd/socket"):
            if self.server.poll() is not None:
                raise RuntimeError(f"the wineserver ended at its start (status {self.server.returncode})")
            if time.monotonic() > deadline:
                raise RuntimeError("the wineserver takes no connections")
            time.sleep(0.02)

    def stop_server(self):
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
                self.server.wait()
            self.server = None

    def finish(self):
        if self.prefix is None:
            return
        self.stop_server()
        self.end_orphans()
        shutil.rmtree(self.prefix, ignore_errors=True)
        self.prefix = None

    def server_gone(self) -> Optional[str]:
        if self.server is not None and self.server.poll() is not None:
            return f"the wineserver ended (status {self.server.returncode})"
        return None

    def infrastructure_failure(self, case, out, err):
        # the client lost its server: it died, or went while the client spoke to it
        m = re.search(rb"wine client error:[^\n]*", err)
        if m:
            return m.group(0).decode(errors="replace").strip()
        gone = self.server_gone()
        if gone:
            return gone
        seen = b"; ".join(e.strip() for e in re.findall(WINE_ERROR, err)).decode(errors="replace")
        # a run that wrote nothing, not even the banner it writes first, was
        # never started by Wine
        if case.banner and not out and not re.sub(WINE_ERROR, b"", err):
            return "the run wrote nothing, not even its banner" + (f" ({seen})" if seen else "")
        return f"Wine's errors: {seen}" if seen else None

    def recover(self):
        if self.server is not None and self.server.poll() is None:
            return
        # a server that a client started meanwhile goes too: one server, ours
        self.stop_server()
        self.end_orphans()
        self.start_server()

    def end_orphans(self):
        """Ends the processes of this run's prefix that outlived their server
        (wine's services wait for it for ever)."""
        mark = b"WINEPREFIX=" + self.prefix.encode() + b"\0"
        for pid in os.listdir("/proc"):
            if not pid.isdigit() or int(pid) == os.getpid():
                continue
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if mark not in f.read() + b"\0":
                        continue
                os.kill(int(pid), signal.SIGKILL)
            except (OSError, ValueError):
                pass

    def clear_devices(self):
        """Leaves no device link that wine may have made on its own: the
        cases reach only the images they lay out."""
        for name in os.listdir(self.dosdevices):
            if name.endswith("::") or name.lower().startswith("physicaldrive"):
                os.unlink(os.path.join(self.dosdevices, name))

    def refuses(self, case):
        # drive letters and physical drives may reach the host's own disks,
        # and kelmo is the one tool that writes to a disk
        return case.tool == "kelmo" and self.native(case) and not case.map_env

    def _link(self, name, target):
        path = os.path.join(self.dosdevices, name)
        os.symlink(target, path)
        self.links.append(path)

    def native_layout(self, case, cwd):
        assert case.sysblock is None, "sysblock layouts are Linux only"
        self.clear_devices()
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
        env = dict(self.env(), **env_add)
        if case.tool == "kelmo" and not env.get("KELMO_DEVICE_MAP"):
            raise RuntimeError("under Wine kelmo runs only through a device map")
        return [WINE, self.exe(case.tool)] + list(case.args), WINE, env

    def tty_run(self, argv, exe, cwd, env, typeahead, answer):
        return _tmux_run(argv, cwd, env, typeahead, answer, self.abandon)

    def normalise(self, case, out, err):
        # Wine's lines (its processes', the console's among them) come whole,
        # also after a question that ends in no line feed
        err = re.sub(WINE_ERROR, b"", err)
        out = out.replace(b"\r\n", b"\n")
        err = err.replace(b"\r\n", b"\n")
        # the program name wine passes is the Windows path of the .exe
        err = re.sub(rb"(?m)^syntax: \S+ ", b"syntax: " + case.tool.encode() + b" ", err, count=1)
        return out, err


# --------------------------------------------------------------------------
# running one case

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
        status, ended = wait_for(p)
        note += ended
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


def _tmux_run(argv, cwd, env, typeahead: bytes, answer: bytes, abandon=None):
    """_tty_run for Wine: the tool runs in a tmux pane of a tmux server of
    its own, so that Wine gives it a console on the pane's terminal;
    standard output and error go to files.  `typeahead` is typed at once,
    `answer` a while after standard error ends with the prompt (a 03 byte is
    Ctrl+C): the tools first take in what was typed ahead, and under Wine the
    console reads its terminal only when asked.  The wait ends early once
    abandon() gives a reason."""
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
        why = None
        while time.monotonic() < deadline and not finished() and not (abandon and (why := abandon())):
            if read(err_path).replace(b"\r\n", b"\n").endswith(to_bytes(e2elib.PROMPT)):
                waiting = True
                break
            time.sleep(0.02)
        if waiting and answer:
            time.sleep(TYPING_DELAY)
            subprocess.run([TMUX] + server + ["send-keys", "-H"] + _keys(answer), **quiet)
        note = b"" if waiting else b"\n[harness: the tool never waited for its input]\n"
        while (time.monotonic() < deadline and not finished() and not gone()
               and not (abandon and (why := abandon()))):
            time.sleep(0.05)
        status = None
        if finished():
            status = int(read(status_path).decode().strip() or "-1")
        else:
            note += f"\n[harness: {why or 'timed out'}]\n".encode()
        return read(out_path), read(err_path) + note, status
    finally:
        subprocess.run([TMUX] + server + ["kill-server"], **quiet)
        shutil.rmtree(scratch, ignore_errors=True)


def map_only(case: Case) -> bool:
    return not case.native and (case.device_map is not None or bool(case.map_images)
                                or case.map_env is not None)


def run_case(target: Target, case: Case, verbose: bool, update_golden: bool = False):
    """Lays the case out in a fresh directory, runs it there and judges its
    outcome: (the problems, none when it passed; why Wine's own
    infrastructure failed meanwhile, or None)."""
    root = tempfile.mkdtemp(prefix="e2e-")
    cwd = os.path.join(root, "w")
    os.mkdir(cwd)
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
        argv, exe, env = target.command(case, dict(env_add, **case.env))
        outside = disk_outside(case.args, cwd, root, under_cwd=target.name == "linux" and target.native(case))
        if outside:
            return [outside], None
        if case.fault:
            argv, exe = faults.command(case.fault, argv, exe, target.exe_for(case))
        if verbose:
            print(f"  $ {' '.join(repr(a) if (' ' in a or not a) else a for a in argv)}")
        if case.fault:
            # standard output and error as files, so that the fault can redirect or close them
            out, err, status = plain_run(argv, exe, cwd, env, to_bytes(case.stdin), False,
                                         faults.preexec(case.fault),
                                         lambda pid, err: faults.watch(case.fault, pid, err,
                                                                       to_bytes(case.stdin)),
                                         target.abandon)
        elif case.tty_typeahead is not None:
            out, err, status = target.tty_run(argv, exe, cwd, env, case.tty_typeahead,
                                              to_bytes(case.stdin))
        else:
            out, err, status = plain_run(argv, exe, cwd, env, to_bytes(case.stdin), target.pipes,
                                         abandon=target.abandon)
        broken = target.infrastructure_failure(case, out, err)
        out, err = target.normalise(case, out, err)
        if update_golden and broken is None:
            e2elib.learn_golden(case.out, out)
            e2elib.learn_golden(case.expected_err(), err)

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
        skip = (lambda full: faults.managed(case.fault, cwd, full)) if case.fault else None
        problems = outcome_differences((out, err, status), case.out, case.expected_err(), case.status, tree=root,
                         files=expect_files, images=expect_images, skip=skip,
                         shown=lambda p: os.path.relpath(os.path.join(root, p), cwd))
        if case.fault:
            problems += faults.after(case.fault, cwd)
        if case.check is not None:
            problems += case.check(out, err, root)
    finally:
        if case.fault:
            faults.cleanup(case.fault)
        target.unlayout()
        shutil.rmtree(root, ignore_errors=True)
    return problems, broken


def attempt(target: Target, case: Case, verbose: bool, update_golden: bool):
    try:
        return run_case(target, case, verbose, update_golden)
    except Exception as e:  # a harness failure counts against the case
        return [f"harness error: {type(e).__name__}: {e}"], None


def _cases(n: int) -> str:
    return f"{n} case" + ("" if n == 1 else "s")


def set_aside(cases: List[Case], leave_out: Callable[[Case], bool], why: str, ci_fails: bool = False):
    """The cases without those a run cannot have, reported on one line with
    the reason (under CI=true, when ci_fails, as failures); and how many
    failed so."""
    out = [c for c in cases if leave_out(c)]
    if not out:
        return cases, 0
    if ci_fails and in_ci():
        print(f"FAIL: {_cases(len(out))} {why} (CI=true)")
        failed = len(out)
    else:
        print(f"SKIP: {_cases(len(out))} {why}")
        failed = 0
    gone = {id(c) for c in out}
    return [c for c in cases if id(c) not in gone], failed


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
    ap.add_argument("--wine-prefix", metavar="DIR",
                    help="wine target: copy the prefix that tests/wine_prefix.py made in DIR "
                    "instead of making one (wineboot -i)")
    opts = ap.parse_args()
    use_map = opts.devices == "map"
    bindir = opts.bin.rstrip("/")
    if opts.target == "linux" and os.path.basename(bindir) == "test-devices":
        bindir = os.path.dirname(bindir) or "."

    cases = case_table.all_cases()
    names = [c.name for c in cases]
    dup = {n for n in names if names.count(n) > 1}
    if dup:
        print("duplicate case names: " + ", ".join(sorted(dup)))
        print("0 passed, 1 failed")
        return 1
    cases = [c for c in cases if opts.target in c.targets]
    if opts.k:
        cases = [c for c in cases if any(k in c.name for k in opts.k)]
    if opts.target == "wine" and not os.access(WINE, os.X_OK):
        return skip_or_fail("wine target", f"{WINE} not found")
    if (status := use_contact(opts.contact, bindir, "e2e suite")) is not None:
        return status

    selected = len(cases)
    wrap = opts.wrap.split() if opts.wrap else None
    target = LinuxTarget(bindir, use_map, wrap) if opts.target == "linux" else WineTarget(bindir, use_map, opts.wine_prefix)
    passed = failed = retried = 0

    if not use_map:
        cases, _ = set_aside(cases, map_only, "of the device map itself (--devices native)")
    if wrap:
        cases, _ = set_aside(cases, lambda c: c.argv0 is not None,
                             "with a program name as typed, which cannot pass through the wrapper")
        cases, _ = set_aside(cases, lambda c: bool(c.fault and c.fault.closed),
                             "with a closed standard stream, without which the wrapper does not start")
    refused = [c for c in cases if target.refuses(c)]
    if refused and use_map:
        # a case of the table that the target may never run is the table's fault
        for c in refused:
            print(f"FAIL {c.name}\n  under Wine kelmo runs only through a device map: "
                  "no native kelmo case for Wine")
        failed += len(refused)
        cases = [c for c in cases if not target.refuses(c)]
    elif refused:
        cases, _ = set_aside(cases, target.refuses,
                             "of kelmo: under Wine kelmo runs only through a device map")
    if os.geteuid() != 0:
        cases, _ = set_aside(cases, lambda c: faults.needs_root(c.fault),
                             "need root (mounts, loop devices, other users' files): not root")
    def lacks(case, what):
        return any(w == what and not (shutil.which(w) or os.path.exists(w)) for w, _ in case.needs)
    for what, package in sorted({n for c in cases for n in c.needs}):
        cases, n = set_aside(cases, lambda c: lacks(c, what),
                             f"need {what}, which is not there (apt-get install {package})", ci_fails=True)
        failed += n
    for command in sorted({m for c in cases for m in faults.missing_commands(c.fault)}):
        cases, n = set_aside(cases, lambda c: command in faults.missing_commands(c.fault),
                             f"need {command}, which is not there", ci_fails=True)
        failed += n
    # only root can ask the kernel, which needs a loop device for it
    added = case_table.cases_faults.ADDED_BY_KELMO
    if any(c.name in added for c in cases) and faults.kernel_parses_mbr():
        cases, _ = set_aside(cases, lambda c: c.name in added,
                             "of partitions kelmo adds (the kernel parses MBRs itself)")
    if opts.target == "wine" and not os.access(TMUX, os.X_OK):
        cases, n = set_aside(cases, lambda c: c.tty_typeahead is not None,
                             f"on a console need {TMUX}, which is not there", ci_fails=True)
        failed += n

    missing = sorted({target.exe_for(c) for c in cases if not os.access(target.exe_for(c), os.X_OK)})
    if missing:
        cases, n = set_aside(cases, lambda c: target.exe_for(c) in missing,
                             f"of missing binaries: {', '.join(missing)}", ci_fails=True)
        failed += n
    skipped_some = len(cases) < selected

    try:
        why = None
        if cases:
            try:
                target.prepare()
            except (RuntimeError, OSError, subprocess.SubprocessError) as e:
                why = f"the set-up of the {opts.target} target failed: {e}"
        if cases and why is None:
            # a build that ignores the map would reach the machine's disks
            why = target.untrusted(cases)
        if why:
            print(f"FAIL: {why}; no case runs")
            failed += len(cases)
            cases = []
        for case in cases:
            if opts.v:
                print(f"case {case.name}")
            problems, broken = attempt(target, case, opts.v, opts.update_golden)
            if problems and broken:
                # the platform's stand-in failed, not the tool: once more, laid out afresh
                print(f"RETRY {case.name}: {broken}")
                retried += 1
                target.recover()
                problems, broken = attempt(target, case, opts.v, opts.update_golden)
                if problems:
                    problems.insert(0, "failed on its retry too"
                                    + (f" ({broken})" if broken else ""))
            if broken:
                target.recover()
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
    print(f"{passed} passed, {failed} failed" + (f", {retried} retried" if retried else ""))
    if failed:
        return 1
    return SKIPPED if passed == 0 and skipped_some else 0


if __name__ == "__main__":
    sys.exit(main())
