#!/usr/bin/env bash
# clang-format, clang-tidy (with the checked-in .clang-tidy) and cppcheck over the sources of
# the library and the tools, both platform flavours. Needs the linux and
# windows build trees configured.
set -euo pipefail
cd "$(dirname "$0")/.."

shared=(disk/disk_names.cpp disk/frame.cpp disk/mbr.cpp disk/numbers.cpp disk/sector_file.cpp
        disk/sector_io.cpp disk/type_names.cpp kelmo/*.cpp bootpull/*.cpp secpull/*.cpp)
clang-tidy -p build/linux --quiet "${shared[@]}" disk/raw_device_posix.cpp disk/output_file_posix.cpp disk/terminal_posix.cpp

mingw_cxx=$(ls -d /usr/lib/gcc/x86_64-w64-mingw32/*-posix/include/c++ | head -n 1)
clang-tidy -p build/windows --quiet --extra-arg=--target=x86_64-w64-mingw32 \
    --extra-arg=-isystem"$mingw_cxx" --extra-arg=-isystem"$mingw_cxx/x86_64-w64-mingw32" \
    disk/raw_device_win32.cpp disk/output_file_win32.cpp disk/terminal_win32.cpp

cppcheck --quiet --error-exitcode=1 --std=c++20 --language=c++ --inline-suppr \
    --enable=warning,style,performance,portability --suppress=missingIncludeSystem \
    -Idisk disk kelmo bootpull secpull
clang-format --dry-run --Werror disk/*.h disk/*.cpp kelmo/*.h kelmo/*.cpp bootpull/*.cpp \
    secpull/*.cpp tests/unit/*.cpp tests/fuzz/*.cpp
echo "static analysis: clean"
