"""What every end-to-end suite shares: the one comparison of a run's
outcome with the expected one, the map probe, loop devices, the run of a
tool, and the SKIP (under CI the FAIL) of what a suite cannot run."""

import contextlib
import difflib
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
from typing import Callable, Dict, Iterator, List, Optional, Tuple

import e2elib
from e2elib import Image, first_difference, json_golden, missing_golden, to_bytes

TIMEOUT = 120  # seconds; only a guard against a hanging tool
LOSETUP = shutil.which("losetup") or "/sbin/losetup"


# --------------------------------------------------------------------------
# what a suite cannot run

def in_ci() -> bool:
    return os.environ.get("CI", "").lower() == "true"


SKIPPED = 77  # the exit status of a suite that ran nothing (CTest's SKIP_RETURN_CODE)


def skip(what: str, why: str) -> int:
    """The whole suite cannot run: says why; the status for its exit."""
    print(f"SKIP: {what}: {why}")
    print("0 passed, 0 failed")
    return SKIPPED


def skip_or_fail(what: str, why: str) -> int:
    """A missing prerequisite skips the whole suite, except under CI, where
    it fails; the status for the suite's exit."""
    if in_ci():
        print(f"FAIL: {what}: {why} (CI=true)")
        print("0 passed, 1 failed")
        return 1
    return skip(what, why)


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
    if build_setting(bindir, "CMAKE_PROJECT_VERSION") is None:
        return skip_or_fail(what, f"no build in {bindir} (build it first: cmake --preset NAME && "
                            "cmake --build --preset NAME)")
    return skip_or_fail(what, f"no --contact and no BANNER_CONTACT in the build tree of {bindir}")


# --------------------------------------------------------------------------
# running a tool

Outcome = Tuple[bytes, bytes, Optional[int]]  # standard output, standard error, exit status


def plain_run(argv, exe, cwd, env, stdin: bytes = b"", pipes: bool = True, preexec=None,
              watch=None, abandon: Optional[Callable[[], Optional[str]]] = None) -> Outcome:
    """Run with standard input from `stdin`.  With pipes the outputs are
    pipes (as in a shell pipeline); else they go to files, so that only the
    tool itself is waited for (not a helper process that inherited them,
    such as a wine service).  `watch(pid, stderr file)` runs beside the
    tool; `abandon()` tells why the run cannot end any more (the wineserver
    went), and the tool is then ended."""
    if pipes and preexec is None and watch is None and abandon is None:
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
        status, note = wait_for(p, abandon)
        fout.seek(0)
        ferr.seek(0)
        return fout.read(), ferr.read() + note, status


def wait_for(p: subprocess.Popen, abandon=None, timeout: float = TIMEOUT) -> Tuple[Optional[int], bytes]:
    """The exit status of p, or None and a note of the harness when it is
    ended: after the timeout, or once abandon() gives a reason."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return p.wait(timeout=timeout if abandon is None else 0.1), b""
        except subprocess.TimeoutExpired:
            why = abandon() if abandon is not None else None
            if why is None and time.monotonic() < deadline:
                continue
        p.kill()
        p.wait()
        return None, f"\n[harness: {why or 'timed out'}]\n".encode()


# --------------------------------------------------------------------------
# comparing an outcome with the expected one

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


def tree_files(root: str) -> List[str]:
    """All regular files and symbolic links under root (relative paths); a
    link to a directory is not followed."""
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        for d in list(dirnames):
            if os.path.islink(os.path.join(dirpath, d)):
                found.append(os.path.relpath(os.path.join(dirpath, d), root))
                dirnames.remove(d)
        for f in filenames:
            found.append(os.path.relpath(os.path.join(dirpath, f), root))
    return sorted(found)


def outcome_differences(got: Outcome, out, err, status: Optional[int], tree: Optional[str] = None,
          files: Optional[Dict[str, bytes]] = None, images: Optional[Dict[str, Image]] = None,
          skip: Optional[Callable[[str], bool]] = None,
          shown: Optional[Callable[[str], str]] = None) -> List[str]:
    """Every way a run's outcome differs from the expected one (an empty list
    when it does not): standard output and error (bytes, text or
    e2elib.Text) and the exit status, whole; under `tree`, every file and
    link: one of `files` holds exactly its bytes, one of `images` exactly
    its Image (the image as laid out, or as the run must leave it), and
    nothing else is there, nothing of either missing.  An absolute path in
    `images` (a loop device, an image outside the tree) is compared as
    well.  `skip(full path)` leaves out what a fault set-up checks itself;
    `shown` turns a path under the tree into the one a message names."""
    out_b, err_b, got_status = got
    files, images = files or {}, images or {}
    shown = shown or (lambda p: p)
    problems = [f"no golden file expected/{name} (--update-golden writes it)"
                for name in missing_golden(out) + missing_golden(err)]
    want_out, want_err = to_bytes(out), to_bytes(err)
    if got_status != status:
        problems.append(f"exit status {got_status}, expected {status}")
    if out_b != want_out:
        problems.append("stdout differs:\n" + text_diff(want_out, out_b))
    # kelmo writes its documents itself: each one kept is checked to be JSON.
    if json_golden(out):
        try:
            json.loads(out_b)
        except ValueError as e:
            problems.append(f"standard output is no JSON document: {e}")
    if err_b != want_err:
        problems.append("stderr differs:\n" + text_diff(want_err, err_b))

    inside = {p: img for p, img in images.items() if not os.path.isabs(p)}
    outside = {p: img for p, img in images.items() if os.path.isabs(p)}
    if tree is not None:
        present = tree_files(tree)
        for p in present:
            full = os.path.join(tree, p)
            if skip is not None and skip(full):
                continue
            if p in inside:
                why = inside[p].compare_file(full)
                if why:
                    problems.append(f"image {shown(p)} differs: " + why.replace("\n", "\n    "))
            elif p in files:
                with open(full, "rb") as f:
                    data = f.read()
                if data != files[p]:
                    problems.append(f"file {shown(p)} differs:\n" + bytes_diff(files[p], data))
            else:
                size = os.path.getsize(full) if os.path.isfile(full) else "?"
                problems.append(f"unexpected file {shown(p)} ({size} bytes)")
        for p in list(files) + list(inside):
            if p not in present:
                problems.append(f"missing file {shown(p)}")
    for p, img in outside.items():
        try:
            why = img.compare_file(p)
        except OSError as e:
            why = str(e)
        if why:
            problems.append(f"image {p} differs: " + why.replace("\n", "\n    "))
    return problems


def snapshot(path: str) -> Image:
    """The image a file or device holds now, to compare it with after a run."""
    with open(path, "rb") as f:
        data = f.read()
    return Image(len(data), {0: data})


# --------------------------------------------------------------------------
# loop devices

@contextlib.contextmanager
def loop_device(path: str, *options: str) -> Iterator[str]:
    """A loop device over the file path (losetup --find --show, with
    options such as --read-only, --sector-size 4096, --partscan), detached
    when the block ends."""
    r = subprocess.run([LOSETUP, "--find", "--show", *options, path], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True)
    dev = r.stdout.strip()
    if r.returncode != 0:
        raise RuntimeError(f"losetup {' '.join(options)} {path}: {r.stderr.strip()}")
    if not re.fullmatch(r"/dev/loop\d+", dev):
        # whatever it attached, if anything, is not a name this suite may use
        raise RuntimeError(f"losetup gave {dev!r}")
    try:
        yield dev
    finally:
        subprocess.run([LOSETUP, "--detach", dev], check=False)


def partition_nodes(dev: str, numbers) -> List[str]:
    """The nodes of the loop device's partitions of those numbers, once the kernel made them."""
    nodes = [f"{dev}p{n}" for n in numbers]
    for _ in range(50):
        if all(os.path.exists(n) for n in nodes):
            return nodes
        subprocess.run(["partx", "-u", dev], check=False, stderr=subprocess.DEVNULL)
        time.sleep(0.1)
    raise RuntimeError(f"no partitions {', '.join(nodes)}")


# --------------------------------------------------------------------------
# the map probe

# Each tool, given a map that does not exist, must refuse it (status 2,
# "no-such.map:0: ..."): a build that ignores the map reaches the machine's disks.
MAP_PROBES = (("secpull", ["0", "7F"]), ("bootpull", ["1", "7F"]), ("kelmo", ["7F"]))
NO_MAP = "no-such.map"


def keeps_to_map(status, err: bytes) -> bool:
    return status == 2 and (NO_MAP + ":0: ").encode() in err


def map_refused(run: Callable[[str, List[str], Dict[str, str], str], Outcome],
                where: str) -> Optional[str]:
    """Why the tools in `where` cannot be trusted to keep to a device map, or
    None; run(tool, arguments, environment additions, working directory)
    runs one of them."""
    with tempfile.TemporaryDirectory(prefix="e2e-probe-") as d:
        for tool, args in MAP_PROBES:
            out, err, status = run(tool, args, {"KELMO_DEVICE_MAP": NO_MAP}, d)
            if not keeps_to_map(status, err):
                return f"{os.path.join(where, tool)} does not keep to KELMO_DEVICE_MAP"
    return None


def device_root_refused(run: Callable[[str, List[str], Dict[str, str], str], Outcome],
                        where: str) -> Optional[str]:
    """Why the test-device build in `where` may reach the machine's own
    devices, or None: without a map, a drive that is not there names the
    path it was looked for at, ./dev/fd127 for 7F."""
    with tempfile.TemporaryDirectory(prefix="e2e-probe-") as d:
        for tool, args in MAP_PROBES:
            out, err, status = run(tool, args, {}, d)
            if status != 2 or b"Cannot open ./dev/fd127: " not in err:
                return f"{os.path.join(where, tool)} does not keep to ./dev under its working directory"
    return None


def run_in(bindir: str) -> Callable[[str, List[str], Dict[str, str], str], Outcome]:
    """map_refused's run for the Linux tools in bindir."""
    def run(tool, args, env_add, cwd):
        env = dict(os.environ)
        env.pop("KELMO_DEVICE_MAP", None)
        env.update(env_add)
        return plain_run([tool] + args, os.path.join(bindir, tool), cwd, env)
    return run


def disk_outside(args: List[str], cwd: str, root: str, under_cwd: bool = False) -> Optional[str]:
    """Why a run may not go ahead: a disk named with -d/--disk that lies
    outside the case's directory (root), so that no test reaches a real disk.
    under_cwd: the test-device build, which takes an absolute path under its
    working directory."""
    for i, word in enumerate(args):
        if word in ("-d", "--disk") and i + 1 < len(args):
            path = args[i + 1]
        elif word.startswith("--disk="):
            path = word[len("--disk="):]
        else:
            continue
        path = path.replace("\\", "/")
        if under_cwd and path.startswith("/"):
            path = "." + path
        full = os.path.realpath(os.path.join(cwd, path))
        if os.path.commonpath([full, os.path.realpath(root)]) != os.path.realpath(root):
            return f"refused: --disk {args[i + 1]!r} lies outside the case's directory"
    return None
