#!/usr/bin/env python3
"""Makes the Wine prefix that every Wine suite copies, once a build tree:
wineboot -i is slow and, on a machine with few cores, fails when it runs
beside other work. The prefix is made in a directory of its own and renamed
into place only when wineboot succeeded, so a half-made one is never copied.

    python3 tests/wine_prefix.py DIR      # DIR made (or kept), status 0
    status 77: no wine here (the suites that need it say so themselves)
"""

import os
import shutil
import subprocess
import sys
import tempfile

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
# wineboot takes seconds on a quiet machine, minutes on a loaded small one
TIMEOUT = 900
TRIES = 3
READY = ".kelmo-prefix-ready"


def make(path: str) -> str:
    """One attempt: a fresh prefix beside path; empty on success, else why."""
    work = tempfile.mkdtemp(prefix=os.path.basename(path) + ".", dir=os.path.dirname(path))
    env = dict(os.environ, WINEPREFIX=work, WINEDEBUG="-all")
    env.pop("DISPLAY", None)
    try:
        p = subprocess.run([WINE, "wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
        # the prefix is whole once its server has written the registry out
        subprocess.run([WINESERVER, "-w"], env=env, timeout=TIMEOUT,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if p.returncode != 0:
            return f"wineboot -i ended with {p.returncode}: {p.stdout.decode(errors='replace')}"
        # no device of this machine reaches the copies: each suite links its own
        devices = os.path.join(work, "dosdevices")
        for name in os.listdir(devices):
            if name.endswith("::") or name.lower().startswith("physicaldrive"):
                os.unlink(os.path.join(devices, name))
        open(os.path.join(work, READY), "w").close()
        shutil.rmtree(path, ignore_errors=True)
        os.rename(work, path)
        work = ""
        return ""
    except subprocess.TimeoutExpired:
        subprocess.run([WINESERVER, "-k"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return f"wineboot -i took more than {TIMEOUT} s"
    finally:
        if work:
            subprocess.run([WINESERVER, "-k"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            shutil.rmtree(work, ignore_errors=True)


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path = os.path.abspath(sys.argv[1])
    if not (os.access(WINE, os.X_OK) and os.access(WINESERVER, os.X_OK)):
        print(f"SKIP: no wine ({WINE}): apt-get install wine64")
        return 77
    if os.path.exists(os.path.join(path, READY)):
        print(f"wine prefix: {path} (made before)")
        return 0
    os.makedirs(os.path.dirname(path), exist_ok=True)
    for attempt in range(1, TRIES + 1):
        why = make(path)
        if not why:
            print(f"wine prefix: {path}")
            return 0
        print(f"wine prefix, try {attempt} of {TRIES}: {why}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
