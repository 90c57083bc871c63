"""What the real-tool checks of the format layer share: a case that cannot
run says why, and one runner judges the cases and prints the summary line
ctest reads."""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

SKIP = 77  # ctest's SKIP_RETURN_CODE when nothing could run


class Skip(Exception):
    """environment: the machine cannot run the case (not a missing package)."""

    def __init__(self, why, environment=False):
        super().__init__(why)
        self.environment = environment


def need(*tools):
    """Each (command or file, package) must be there, or the case skips."""
    for tool, package in tools:
        found = Path(tool).exists() if tool.startswith("/") else shutil.which(tool)
        if not found:
            raise Skip(f"{tool} is missing (apt-get install {package})")


def image(work, name, size):
    """An image file of size bytes, all zeros (sparse)."""
    path = work / name
    with open(path, "wb") as f:
        f.truncate(size)
    return path


def patch(path, at, data):
    with open(path, "r+b") as f:
        f.seek(at)
        f.write(data)


def run_cases(title, cases, checker):
    """Each case(checker, work folder) in a fresh folder; checker.failures
    collects what differs. A missing package fails under CI=true. Returns
    the exit status: 1 on a failure, SKIP when every case skipped."""
    ci = os.environ.get("CI") == "true"
    passed = failed = skipped = 0
    for case in cases:
        name = case.__name__[len("case_"):]
        before = len(checker.failures)
        try:
            with tempfile.TemporaryDirectory(prefix=f"{title}-") as work:
                case(checker, Path(work))
        except Skip as why:
            if ci and not why.environment:
                print(f"FAIL {name}: {why} (CI=true needs every fixture tool)")
                failed += 1
            else:
                print(f"SKIP {name}: {why}")
                skipped += 1
            continue
        except subprocess.CalledProcessError as e:
            checker.failures.append(f"{name}: {e.cmd} failed: {e.stderr.strip()}")
        if len(checker.failures) > before:
            print(f"FAIL {name}")
            failed += 1
        else:
            print(f"ok {name}")
            passed += 1
    for f in checker.failures:
        print(f)
    print(f"{title}: {passed} passed, {failed} failed, {skipped} skipped")
    if failed:
        return 1
    return SKIP if passed == 0 else 0
