#!/usr/bin/env python3
"""Races on one output name.

    python3 tests/e2e/race_test.py [--bin build/linux/test-devices] [--rounds 300]

A failing and a succeeding secpull: each round starts `secpull 99999 80
s.sec` (a sector past the end: the read fails) and `secpull 63 80 s.sec` at
the same moment, in a directory with the test-device layout.  The good run
must report success and s.sec must then hold its sector, whether the name
was free or held an older file before the round; no other file may be left
behind.

An interrupt at any moment: each round starts `secpull 63 80 s.sec` over an
older file and sends it SIGTERM within its first 1.5 ms.  No run may leave a
temporary file; s.sec holds the older file or the sector, whole.

Another user swapping the name (root only): in a sticky, world-writable
directory user nobody keeps swapping abs.sec between a file of its own and a
symbolic link to a root-owned 0600 file elsewhere, while root saves to that
name again and again.  The root-owned file must keep its bytes, owner and
mode, and no run may leave a temporary file behind.

The last line printed is "N passed, M failed".
"""

import argparse
import os
import pwd
import random
import signal
import shutil
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

from disks import D0  # noqa: E402
from e2elib import pattern  # noqa: E402
from harness import skip_or_fail  # noqa: E402


# Run as nobody: swaps NAME between a file of its own and a link to TARGET
# until STOP appears.
SWAPPER = r"""
import os, sys
name, target, stop = sys.argv[1:4]
d = os.path.dirname(name)
n = 0
while not os.path.exists(stop):
    n += 1
    tmp = os.path.join(d, f".swap-{n}")
    if n % 2:
        with open(tmp, "wb") as f:
            f.write(b"nobody's own file")
    else:
        os.symlink(target, tmp)
    try:
        os.rename(tmp, name)
    except OSError:
        os.unlink(tmp)
"""


def swap_race(secpull, rounds):
    """(passed, failed) of root's saves against nobody's swaps."""
    root = tempfile.mkdtemp(prefix="race-swap-")
    passed = failed = 0
    swapper = None
    try:
        os.chmod(root, 0o755)
        shared = os.path.join(root, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        private = os.path.join(root, "private")
        os.mkdir(private)
        os.chmod(private, 0o700)
        victim = os.path.join(private, "victim")
        secret = pattern("root's own file", 300)
        with open(victim, "wb") as f:
            f.write(secret)
        os.chmod(victim, 0o600)
        image = os.path.join(root, "disk.img")
        D0.write_to(image)
        with open(os.path.join(root, "disks.map"), "w") as f:
            f.write("80 disk.img\n")
        script = os.path.join(root, "swap.py")
        with open(script, "w") as f:
            f.write(SWAPPER)
        name = os.path.join(shared, "abs.sec")
        stop = os.path.join(root, "stop")
        who = pwd.getpwnam("nobody")
        # the name starts as nobody's, so that nobody may swap it from the start
        with open(name, "wb") as f:
            f.write(b"nobody's first file")
        os.chown(name, who.pw_uid, who.pw_gid)
        setpriv = shutil.which("setpriv") or "/usr/bin/setpriv"
        swapper = subprocess.Popen([setpriv, f"--reuid={who.pw_uid}", f"--regid={who.pw_gid}",
                                    "--clear-groups", sys.executable, script, name, victim, stop],
                                   stdin=subprocess.DEVNULL)
        env = dict(os.environ, KELMO_DEVICE_MAP=os.path.join(root, "disks.map"))
        outcomes = {}
        for _ in range(rounds):
            r = subprocess.run([secpull, "0", "80", name], env=env, cwd=root, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            outcomes[r.returncode] = outcomes.get(r.returncode, 0) + 1
        open(stop, "w").close()
        swapper.wait(timeout=60)
        swapper = None
        info = os.stat(victim)
        with open(victim, "rb") as f:
            data = f.read()
        problems = []
        if data != secret:
            problems.append("the root-owned file was replaced")
        if info.st_uid != 0 or stat.S_IMODE(info.st_mode) != 0o600:
            problems.append(f"the root-owned file is now uid {info.st_uid}, mode {stat.S_IMODE(info.st_mode):o}")
        left = [n for n in os.listdir(shared) if n.startswith(".sector-")]
        if left:
            problems.append(f"left behind: {left}")
        if set(outcomes) - {0, 1}:
            problems.append(f"statuses {outcomes}")
        if problems:
            failed += 1
            print("FAIL swap race: " + "; ".join(problems))
        else:
            passed += 1
            print(f"swap race: {rounds} saves, statuses {outcomes}")
    finally:
        if swapper is not None:
            open(os.path.join(root, "stop"), "w").close()
            swapper.wait(timeout=60)
        shutil.rmtree(root, ignore_errors=True)
    return passed, failed


def interrupt_race(secpull, work, rounds):
    """(passed, failed) of saves that SIGTERM may end at any moment."""
    out = os.path.join(work, "s.sec")
    older = pattern("older file", 700)
    good = D0.sector(63)
    ended = 0
    problems = []
    for n in range(rounds):
        with open(out, "wb") as f:
            f.write(older)
        p = subprocess.Popen([secpull, "63", "80", "s.sec"], cwd=work, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(random.uniform(0, 0.0015))
        p.send_signal(signal.SIGTERM)
        p.wait()
        ended += p.returncode == -signal.SIGTERM
        with open(out, "rb") as f:
            data = f.read()
        left = sorted(set(os.listdir(work)) - {"dev", "sys", "s.sec"})
        if p.returncode not in (0, -signal.SIGTERM) or data not in (older, good) or left:
            problems.append(f"round {n}: status {p.returncode}, s.sec of {len(data)} bytes, left {left}")
            for name in left:
                os.unlink(os.path.join(work, name))
    if problems:
        print("FAIL interrupt race: " + "; ".join(problems[:5]) + f" ({len(problems)} rounds)")
        return 0, 1
    print(f"interrupt race: {rounds} saves, {ended} ended by the signal")
    return 1, 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", default="build/linux/test-devices")
    ap.add_argument("--rounds", type=int, default=300)
    opts = ap.parse_args()
    secpull = os.path.join(os.path.abspath(opts.bin), "secpull")
    if not os.access(secpull, os.X_OK):
        return skip_or_fail("sector-file races", f"missing binary {secpull}")

    work = tempfile.mkdtemp(prefix="race-")
    passed = failed = 0
    try:
        os.makedirs(os.path.join(work, "sys", "block", "sda", "device"))
        os.makedirs(os.path.join(work, "dev"))
        D0.write_to(os.path.join(work, "dev", "sda"))
        out = os.path.join(work, "s.sec")
        good = D0.sector(63)
        quiet = dict(cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                     stderr=subprocess.DEVNULL)
        for n in range(opts.rounds):
            # odd rounds start from an older file of the name, even ones from none
            if n % 2:
                with open(out, "wb") as f:
                    f.write(pattern("older file", 700))
            elif os.path.lexists(out):
                os.unlink(out)
            bad = subprocess.Popen([secpull, "99999", "80", "s.sec"], **quiet)
            ok = subprocess.Popen([secpull, "63", "80", "s.sec"], **quiet)
            ok_out, _ = ok.communicate()
            bad.communicate()
            problems = []
            if ok.returncode != 0 or not ok_out.startswith(b"Sector #63 on drive 80 saved to s.sec"):
                problems.append(f"good run: status {ok.returncode}, output {ok_out!r}")
            if bad.returncode != 2:
                problems.append(f"failing run: status {bad.returncode}")
            if not os.path.exists(out):
                problems.append("s.sec is gone")
            else:
                with open(out, "rb") as f:
                    if f.read() != good:
                        problems.append("s.sec does not hold the good run's sector")
            left = sorted(set(os.listdir(work)) - {"dev", "sys", "s.sec"})
            if left:
                problems.append(f"left behind: {left}")
            if problems:
                failed += 1
                print(f"FAIL round {n}: " + "; ".join(problems))
            else:
                passed += 1
        p, f = interrupt_race(secpull, work, opts.rounds)
        passed += p
        failed += f
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if os.geteuid() == 0:
        # the shipped build, through a map, as a user would run it
        p, f = swap_race(os.path.join(os.path.dirname(os.path.abspath(opts.bin)), "secpull"), opts.rounds)
        passed += p
        failed += f
    else:
        print("SKIP: the swap race (not root)")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
