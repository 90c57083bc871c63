#!/usr/bin/env python3
"""A failing and a succeeding secpull racing on one output name.

    python3 tests/e2e/race_test.py [--bin build/linux/test-devices] [--rounds 300]

Each round starts `secpull 99999 80 s.sec` (a sector past the end: the read
fails) and `secpull 63 80 s.sec` at the same moment, in a directory with the
test-device layout.  The good run must report success and s.sec must then
hold its sector, whether the name was free or held an older file before the
round; no other file may be left behind.  The last line printed is
"N passed, M failed".
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

from disks import D0  # noqa: E402
from e2elib import pattern  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", default="build/linux/test-devices")
    ap.add_argument("--rounds", type=int, default=300)
    opts = ap.parse_args()
    secpull = os.path.join(os.path.abspath(opts.bin), "secpull")
    if not os.access(secpull, os.X_OK):
        print(f"FAIL: no {secpull}")
        print("0 passed, 1 failed")
        return 1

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
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
