#!/usr/bin/env bash
# Builds the type-name loader fuzz target and runs it for a bounded time.
# Needs the linux build tree configured (its compile_commands.json).
# Usage: bash tests/fuzz/run.sh [SECONDS]   (default 60; from the repo root)
set -euo pipefail

seconds=${1:-60}
case $seconds in
    '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
out=build/fuzz
mkdir -p "$out"

cxx=${CXX_FUZZ:-}
if [[ -z $cxx ]]; then
    for c in clang++ clang++-14; do
        if command -v "$c" >/dev/null; then cxx=$c; break; fi
    done
fi
if [[ -z $cxx ]]; then
    echo "clang++ not found: apt-get install clang libclang-rt-14-dev" >&2
    exit 1
fi

# The loader with the format and file layers as the linux build compiles
# them, so that a file the loader comes to need is never left out of the
# fuzz build.
mapfile -t library < <(python3 tests/compile_files.py build/linux --target kelmo_mbr
                       python3 tests/compile_files.py build/linux --target kelmo_files)
if ! "$cxx" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined \
        -fno-sanitize-recover=undefined -Idisk \
        "${library[@]}" tests/fuzz/type_names_fuzz.cpp -lz \
        -o "$out/type_names_fuzz"; then
    echo "fuzz build failed (missing fuzzer runtime? apt-get install libclang-rt-14-dev)" >&2
    exit 1
fi

# The fuzzer adds to its corpus: keep the checked-in seeds untouched.
corpus=$out/corpus
rm -rf "$corpus" "$out/artifacts"
mkdir -p "$corpus" "$out/artifacts"
cp tests/fuzz/seeds/* "$corpus"/

status=0
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$out/type_names_fuzz" -max_total_time="$seconds" -max_len=4096 \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$out/artifacts/" "$corpus" \
        >"$out/fuzz.log" 2>&1 || status=$?

tail -n 25 "$out/fuzz.log"
findings=$(find "$out/artifacts" -type f | wc -l)
if [[ $status -ne 0 || $findings -ne 0 ]]; then
    echo "fuzz: FAILED (status $status, $findings finding(s) in $out/artifacts; log $out/fuzz.log)" >&2
    exit 1
fi
echo "fuzz: no findings in ${seconds}s"
