#!/usr/bin/env python3
"""The Windows build's unit tests under Wine, in a Wine prefix of their own.

    python3 tests/windows/run_unit_tests.py [--exe build/windows/tests/windows_unit_tests.exe]
                                            [--wine-prefix DIR]

Without Wine or without the Windows build, a SKIP line and status 77 (under
CI=true a failure). The test executable reaches no device: its disk is an
image file and every volume call is answered by its fake system. The prefix
(a copy of the one tests/wine_prefix.py made in DIR, where given) and its
wineserver go when the run ends.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.dont_write_bytecode = True

from harness import skip_or_fail  # noqa: E402

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
WHAT = "Windows unit tests"


def main():
    ap = argparse.ArgumentParser(description=WHAT)
    ap.add_argument("--exe", default=os.path.join(HERE, "..", "..", "build", "windows", "tests",
                                                  "windows_unit_tests.exe"))
    ap.add_argument("--wine-prefix", metavar="DIR", help="copy this prepared prefix")
    opts = ap.parse_args()
    if not os.access(WINE, os.X_OK):
        return skip_or_fail(WHAT, f"{WINE} not found")
    if not os.path.isfile(opts.exe):
        return skip_or_fail(WHAT, f"{opts.exe} not found (build the windows preset first)")
    prefix = tempfile.mkdtemp(prefix="unit-wineprefix-")
    if opts.wine_prefix and os.path.exists(os.path.join(opts.wine_prefix, ".kelmo-prefix-ready")):
        shutil.copytree(opts.wine_prefix, prefix, symlinks=True, dirs_exist_ok=True)
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    env.pop("DISPLAY", None)
    try:
        # The output goes to a file: only the test is waited for, not a wine
        # service that inherited it.
        with tempfile.TemporaryFile() as out:
            test = subprocess.Popen([WINE, os.path.abspath(opts.exe)], env=env, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=subprocess.STDOUT)
            try:
                status = test.wait(timeout=600)
            except subprocess.TimeoutExpired:
                test.kill()
                status = test.wait()
                print("FAIL: the Windows unit tests timed out")
            out.seek(0)
            sys.stdout.write(out.read().decode(errors="replace").replace("\r\n", "\n"))
        return status
    finally:
        subprocess.run([WINESERVER, "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(prefix, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
