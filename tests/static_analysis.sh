#!/usr/bin/env bash
# clang-format, clang-tidy (with the checked-in .clang-tidy) and cppcheck over
# every file the linux and windows builds compile, both platform flavours.
# The file lists come from the builds' compile_commands.json, so a new source
# file is checked as soon as it is built; a C++ file that no build compiles
# is an error. Needs the linux build tree configured; without the windows
# one its platform seams are left out with a SKIP line (a failure under
# CI=true).
set -euo pipefail
cd "$(dirname "$0")/.."

files() { python3 tests/compile_files.py "$@"; }
mapfile -t linux < <(files build/linux --skip tests)
mapfile -t linux_tests < <(files build/linux)
# What only the Windows build compiles: its platform seams.
windows=()
windows_tests=()
if [ -f build/windows/compile_commands.json ]; then
    mapfile -t windows < <(comm -13 <(printf '%s\n' "${linux[@]}") <(files build/windows --skip tests))
    mapfile -t windows_tests < <(files build/windows | grep '^tests/' || true)
elif [ "${CI:-}" = true ]; then
    echo "static analysis: no build/windows/compile_commands.json (CI=true)"
    exit 1
else
    echo "SKIP: the Windows sources: no Windows build (cmake --preset windows)"
fi
fuzz=(tests/fuzz/*.cpp)

# Every C++ file of the tree is in a build (or is a fuzz target).
mapfile -t built < <(printf '%s\n' "${linux_tests[@]}" "${windows[@]}" "${windows_tests[@]}" "${fuzz[@]}" |
                     sort -u)
mapfile -t unbuilt < <(comm -23 <(find disk kelmo bootpull secpull tests bench -name '*.cpp' |
                                  sort) <(printf '%s\n' "${built[@]}"))
if [ ${#windows[@]} -eq 0 ]; then
    # Without the Windows build its own files are no build's.
    mapfile -t unbuilt < <(printf '%s\n' "${unbuilt[@]}" | grep -v -e '/win32/' -e '^tests/windows/' || true)
fi
if [ ${#unbuilt[@]} -gt 0 ]; then
    echo "static analysis: no build compiles ${unbuilt[*]}"
    exit 1
fi

# A file at a time, as many at once as there are processors.
jobs=$(nproc)
printf '%s\0' "${linux[@]}" | xargs -0 -n 1 -P "$jobs" clang-tidy -p build/linux --quiet

if [ ${#windows[@]} -gt 0 ]; then
    mingw_cxx=$(ls -d /usr/lib/gcc/x86_64-w64-mingw32/*-posix/include/c++ | head -n 1)
    printf '%s\0' "${windows[@]}" | xargs -0 -n 1 -P "$jobs" clang-tidy -p build/windows --quiet \
        --extra-arg=--target=x86_64-w64-mingw32 \
        --extra-arg=-isystem"$mingw_cxx" --extra-arg=-isystem"$mingw_cxx/x86_64-w64-mingw32"
fi

cppcheck --quiet --error-exitcode=1 --std=c++20 --language=c++ --inline-suppr \
    --enable=warning,style,performance,portability --suppress=missingIncludeSystem \
    -Idisk "${linux[@]}" "${windows[@]}"

# The headers beside the compiled files.
mapfile -t dirs < <(printf '%s\n' "${built[@]}" | xargs -n1 dirname | sort -u)
mapfile -t headers < <(for d in "${dirs[@]}"; do find "$d" -maxdepth 1 -name '*.h'; done | sort)
clang-format --dry-run --Werror "${built[@]}" "${headers[@]}"
echo "static analysis: clean"
