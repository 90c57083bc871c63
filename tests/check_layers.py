#!/usr/bin/env python3
"""The layers' rules, from the sources as they stand: each folder of disk/
includes only the folders below it (mbr none; files mbr; device files and
mbr; cli device, files and mbr), a tool (kelmo, bootpull, secpull) the
layers and its own headers, and each folder's README names every file in
it.  Prints a line for each break of a rule; the status is 1 when there is
one."""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LAYERS = ["mbr", "files", "device", "cli"]
TOOLS = ["kelmo", "bootpull", "secpull", "sample"]
SOURCES = (".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def sources(folder):
    for dirpath, _, names in os.walk(folder):
        for name in sorted(names):
            if name.endswith(SOURCES):
                yield os.path.join(dirpath, name)


def include_breaks(folder, allowed):
    """Every quoted include of the folder's sources that reaches a folder
    outside `allowed` (a header beside the file has no folder)."""
    for path in sources(folder):
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m or "/" not in m.group(1):
                    continue
                reached = m.group(1).split("/")[0]
                if reached not in allowed:
                    yield f"{os.path.relpath(path, ROOT)}:{number}: includes {m.group(1)}"


def unnamed_files(folder):
    """Every file of a layer's folder whose name (without its extension)
    its README does not mention."""
    with open(os.path.join(folder, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    for path in sources(folder):
        stem = os.path.splitext(os.path.basename(path))[0]
        if not re.search(r"\b" + re.escape(stem) + r"\b", readme):
            yield f"{os.path.relpath(folder, ROOT)}/README.md does not name {os.path.relpath(path, folder)}"


def main():
    breaks = []
    for i, layer in enumerate(LAYERS):
        folder = os.path.join(ROOT, "disk", layer)
        breaks += include_breaks(folder, LAYERS[:i + 1])
        breaks += unnamed_files(folder)
    for tool in TOOLS:
        breaks += include_breaks(os.path.join(ROOT, tool), LAYERS)
    breaks += unnamed_files(os.path.join(ROOT, "kelmo"))
    for line in breaks:
        print(line)
    return 1 if breaks else 0


if __name__ == "__main__":
    sys.exit(main())
