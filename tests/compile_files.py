#!/usr/bin/env python3
"""Prints the source files of the tree that a configured build compiles, one
a line, relative to the repository and sorted, from BUILD/compile_commands.json. The checks
take their file lists from here, so that a new source file is never left
out of them.

usage: compile_files.py BUILD [--target NAME] [--skip DIR]...
  --target NAME  only the sources of the CMake target NAME (a library)
  --skip DIR     leave out the files under DIR (e.g. tests)"""

import argparse
import json
import os
import shlex
import sys


def output_of(entry):
    if "output" in entry:
        return entry["output"]
    args = entry.get("arguments") or shlex.split(entry["command"])
    return args[args.index("-o") + 1] if "-o" in args else ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--target")
    parser.add_argument("--skip", action="append", default=[])
    opts = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = os.path.join(opts.build, "compile_commands.json")
    try:
        with open(path) as f:
            entries = json.load(f)
    except OSError as e:
        sys.exit(f"{path}: {e.strerror} (configure the build first)")
    files = set()
    for entry in entries:
        if opts.target and f"/{opts.target}.dir/" not in "/" + output_of(entry):
            continue
        name = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
        # the tree's own files: not GoogleTest's sources, which the Windows build compiles
        if name.startswith(".." + os.sep):
            continue
        if not any(name.startswith(d.rstrip("/") + "/") for d in opts.skip):
            files.add(name)
    if not files:
        sys.exit(f"{path}: no source files" + (f" of target {opts.target}" if opts.target else ""))
    print("\n".join(sorted(files)))


if __name__ == "__main__":
    main()
