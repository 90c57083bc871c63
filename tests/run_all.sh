#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks, builds both presets and runs
# every test. Needs root (or sudo) for apt-get and the loop-device tests.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every command the build and the test scripts call, and the Debian package
# that brings it; the coreutils, sed, grep, gzip, diffutils and findutils of
# every Debian are taken as given.
tools=(
    cmake:cmake make:make g++:g++ python3:python3
    x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix
    x86_64-w64-mingw32-gcc-posix:gcc-mingw-w64-x86-64-posix
    /usr/lib/wine/wine64:wine64 /usr/lib/wine/wineserver:wine64
    clang++:clang clang-tidy:clang-tidy clang-format:clang-format cppcheck:cppcheck
    losetup:mount sfdisk:fdisk sgdisk:gdisk partx:util-linux setpriv:util-linux mkfs.ext2:e2fsprogs mkfs.ext4:e2fsprogs man:man-db groff:groff-base mandoc:mandoc valgrind:valgrind
    tmux:tmux
    lintian:lintian dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev dpkg-buildflags:dpkg-dev unzip:unzip file:file
    iconv:libc-bin qemu-system-x86_64:qemu-system-x86
    mkfs.fat:dosfstools mkntfs:ntfs-3g mkfs.exfat:exfatprogs mkfs.xfs:xfsprogs
    mkfs.btrfs:btrfs-progs cryptsetup:cryptsetup-bin mkswap:util-linux blkid:util-linux
    syslinux:syslinux extlinux:extlinux mcopy:mtools
    /usr/lib/grub/i386-pc/boot.img:grub-pc-bin /usr/lib/syslinux/mbr/mbr.bin:syslinux-common
    /usr/lib/grub/i386-pc/diskboot.img:grub-pc-bin fsck.fat:dosfstools ntfsfix:ntfs-3g ntfs-3g:ntfs-3g
    mkfs.f2fs:f2fs-tools mkfs.minix:util-linux mkudffs:udftools xorriso:xorriso
    genisoimage:genisoimage hformat:hfsutils mksquashfs:squashfs-tools mkfs.jfs:jfsutils
    mkreiserfs:reiserfsprogs mkfs.nilfs2:nilfs-tools make-bcache:bcache-tools install-mbr:mbr
    isohybrid:syslinux-utils /usr/lib/ISOLINUX/isohdpfx.bin:isolinux
    /usr/include/nlohmann/json.hpp:nlohmann-json3-dev chroot:coreutils strings:binutils
    tar:tar bsdtar:libarchive-tools 7z:p7zip-full fsck.exfat:exfatprogs grub-install:grub2-common
)
need=()
for entry in "${tools[@]}"; do
    cmd=${entry%%:*}
    if [[ $cmd == /* ]]; then [ -e "$cmd" ] && continue; else command -v "$cmd" >/dev/null && continue; fi
    need+=("${entry#*:}")
done
# Libraries: GoogleTest, zlib's static and shared library for both builds,
# and the fuzzer runtime of the clang
# that is (or will be) installed.
compgen -G '/usr/lib/*/libgtest.a' >/dev/null || need+=(libgtest-dev)
# GoogleTest's sources, which the windows preset builds for its unit tests.
[ -e /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
compgen -G '/usr/lib/*/libz.a' >/dev/null || need+=(zlib1g-dev)
compgen -G '/usr/lib/*/libz.so' >/dev/null || need+=(zlib1g-dev)
[ -e /usr/x86_64-w64-mingw32/lib/libz.a ] || need+=(libz-mingw-w64-dev)
if ! compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a' >/dev/null; then
    clang_major=$(clang++ --version 2>/dev/null | sed -n 's/.*clang version \([0-9]*\).*/\1/p' |
                  head -n 1) || true
    if [ -z "$clang_major" ]; then
        clang_major=$(apt-cache policy clang 2>/dev/null |
                      sed -n 's/^ *Candidate: \([0-9]*:\)\{0,1\}\([0-9]*\).*/\2/p') || true
    fi
    need+=("libclang-rt-${clang_major:-14}-dev")
fi

if [ ${#need[@]} -gt 0 ]; then
    mapfile -t need < <(printf '%s\n' "${need[@]}" | sort -u)
    echo "Installing: ${need[*]}"
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# As many jobs as this machine has cores: more only make a small machine slower.
jobs=$(nproc)
cmake --preset linux -DKELMO_TEST_CORES="$jobs"
cmake --build --preset linux -j "$jobs"
cmake --preset windows
cmake --build --preset windows -j "$jobs"
ctest --preset linux -j "$jobs"
cmake --preset linux-sanitize
cmake --build --preset linux-sanitize -j "$jobs"
ctest --preset linux-sanitize -j "$jobs"
cmake --preset linux-valgrind
cmake --build --preset linux-valgrind -j "$jobs"
ctest --preset linux-valgrind -j "$jobs"
