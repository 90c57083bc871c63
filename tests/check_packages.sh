#!/usr/bin/env bash
# Builds the .debs (the static one of build/linux, a dynamic one as a
# distribution builds it) and the .zip. Each .deb must be lintian-clean at
# every level, install into a throwaway root with dpkg, run, and go again;
# the installed tools find their kelmo.os. The .zip must hold three
# standalone .exe files with their version resource and manifest, and the
# files a Windows user needs beside them (skipped, and said, without a
# Windows build but under CI=true).
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "packages: $*"; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/linux/CMakeCache.txt)
[ -n "$version" ] || fail "no project version in build/linux/CMakeCache.txt"
arch=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The dynamic build as a distribution makes it: its own flags, no static
# link, no tests.
dynamic=build/linux-dynamic
rm -rf "$dynamic"
flags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS=$flags LDFLAGS=$(dpkg-buildflags --get LDFLAGS) \
    cmake -S . -B "$dynamic" -DKELMO_STATIC=OFF -DBUILD_TESTING=OFF -DKELMO_TEST_DEVICES=OFF \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build "$dynamic" -j "$(nproc)" >/dev/null
# The distribution's optimisation level and fortify, and none of the build's over them.
commands=$(cat "$dynamic/compile_commands.json")
grep -q -- '-O3' <<<"$commands" && fail "the dynamic build adds -O3 over the distribution's flags"
grep -q -- '-D_FORTIFY_SOURCE=2' <<<"$commands" &&
    [ "$(grep -o -- '-D_FORTIFY_SOURCE=[0-9]' <<<"$commands" | sort -u | wc -l)" -eq 1 ] ||
    fail "the dynamic build sets a _FORTIFY_SOURCE of its own"

rm -rf build/linux/packages "$dynamic/packages"
(cd build/linux && cpack >/dev/null)
(cd "$dynamic" && cpack >/dev/null)
static_deb=build/linux/packages/kelmo_${version}_$arch.deb
dynamic_deb=$dynamic/packages/kelmo_${version}_$arch.deb
[ -f "$static_deb" ] || fail "no $static_deb"
[ -f "$dynamic_deb" ] || fail "no $dynamic_deb"

# Installs a .deb into a clean root of its own: the root's directory.
install_root() {
    local root=$work/$1
    mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
    touch "$root/var/lib/dpkg/status"
    dpkg --root="$root" --force-script-chrootless --log=/dev/null "${@:3}" -i "$2" >/dev/null 2>&1 ||
        fail "dpkg cannot install $2"
    echo "$root"
}

for deb in "$static_deb" "$dynamic_deb"; do
    # lintian-clean at every level, the pedantic and experimental tags too
    report=$(lintian --pedantic -I -E "$deb" 2>&1 | grep -v '^running with root privileges') || true
    [ -z "$report" ] || fail "lintian reports for $deb:"$'\n'"$report"
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb: architecture is not $arch"
done
[ -z "$(dpkg-deb -f "$static_deb" Depends)" ] || fail "the static .deb depends on something"
grep -q 'zlib1g' <<<"$(dpkg-deb -f "$dynamic_deb" Depends)" || fail "the dynamic .deb does not depend on zlib1g"

static_root=$(install_root static "$static_deb")
# the dynamic package's Depends are not in an empty root
dynamic_root=$(install_root dynamic "$dynamic_deb" --force-depends)

for root in "$static_root" "$dynamic_root"; do
    for f in usr/share/doc/kelmo/copyright usr/share/doc/kelmo/changelog.gz usr/share/doc/kelmo/messages.md \
             usr/share/kelmo/kelmo.os; do
        [ -f "$root/$f" ] || fail "the .deb lacks /$f"
    done
    cmp -s LICENSE "$root/usr/share/doc/kelmo/copyright" || fail "copyright is not LICENSE"
    for page in kelmo.json kelmo.map kelmo.os kelmo.set; do
        gzip -t "$root/usr/share/man/man5/$page.5.gz" || fail "no compressed manual page for $page"
    done
    for tool in kelmo bootpull secpull; do
        gzip -t "$root/usr/share/man/man1/$tool.1.gz" || fail "no compressed manual page for $tool"
        # Too many arguments: the banner and the syntax text, status 255; no device is opened.
        status=0
        err=$("$root/usr/bin/$tool" -x 1 2 3 4 2>&1 >/dev/null) || status=$?
        [ $status -eq 255 ] || fail "$tool: status $status, expected 255"
        grep -q "^\[tarvo's MBR utility.*Revision" <<<"$err" || fail "$tool: no banner"
        grep -q "^syntax: $root/usr/bin/$tool " <<<"$err" || fail "$tool: no syntax text"
        out=$("$root/usr/bin/$tool" --version 2>"$work/err")
        [ "$(head -n 1 <<<"$out")" = "$tool $version" ] ||
            fail "$tool --version: the first line is not '$tool $version'"
        grep -q "^\[tarvo's MBR utility.*Revision" <<<"$out" && [ ! -s "$work/err" ] ||
            fail "$tool --version: no banner on standard output alone"
    done
done
for tool in kelmo bootpull secpull; do
    grep -q 'static-pie linked' <<<"$(file "$static_root/usr/bin/$tool")" || fail "$tool is not static-pie"
    grep -q 'dynamically linked' <<<"$(file "$dynamic_root/usr/bin/$tool")" || fail "$tool is not dynamic"
done

# An installed tool finds the kelmo.os its package installed: the static
# one run in its root (a Linux partition at sector 1 of an image in the
# root, no kelmo.os in the current directory).
python3 - "$static_root/disk.img" <<'PY'
import struct, sys
mbr = bytearray(512)
mbr[446:462] = struct.pack("<BBBBBBBBII", 0x80, 0, 2, 0, 0x83, 0, 2, 0, 1, 7)
mbr[510:512] = b"\x55\xaa"
open(sys.argv[1], "wb").write(bytes(mbr) + bytes(512 * 7))
PY
mkdir -p "$static_root/cwd"
err=$(cd "$static_root/cwd" && chroot "$static_root" /usr/bin/bootpull --disk /disk.img 1 80 /cwd/p.sec 2>&1 >/dev/null) ||
    fail "the installed bootpull failed: $err"
grep -q "Found system id: 'Linux'" <<<"$err" || fail "the installed bootpull did not read /usr/share/kelmo/kelmo.os"
# (grep reads all of it: an early exit would fail strings, and the pipeline, by SIGPIPE)
grep -q '^/usr/share/kelmo' < <(strings "$dynamic_root/usr/bin/bootpull") ||
    fail "the dynamic bootpull does not look in /usr/share/kelmo"

# An install under another prefix finds the kelmo.os in its own
# share/kelmo (a name of its own, so that no other kelmo.os can answer).
prefix=$work/prefix
cmake --install build/linux --prefix "$prefix" >/dev/null
echo "83 PrefixLinux" >"$prefix/share/kelmo/kelmo.os"
mkdir -p "$work/prefix-cwd"
err=$(cd "$work/prefix-cwd" && "$prefix/bin/bootpull" --disk "$static_root/disk.img" 1 80 p.sec 2>&1 >/dev/null) ||
    fail "bootpull installed under $prefix failed: $err"
grep -q "Found system id: 'PrefixLinux'" <<<"$err" ||
    fail "bootpull installed under $prefix did not read $prefix/share/kelmo/kelmo.os"

for root in "$static_root" "$dynamic_root"; do
    dpkg --root="$root" --force-script-chrootless --log=/dev/null -r kelmo >/dev/null
    [ ! -e "$root/usr/bin/kelmo" ] || fail "kelmo left behind after removal"
done
deb=$static_deb

# --- the .zip
if [ ! -f build/windows/CMakeCache.txt ]; then
    [ "${CI:-}" = true ] && fail "no Windows build in build/windows (CI=true)"
    echo "SKIP: the .zip: no Windows build (cmake --preset windows && cmake --build --preset windows)"
    echo "packages: $static_deb and $dynamic_deb (lintian clean) install and run"
    exit 0
fi
rm -rf build/windows/packages
(cd build/windows && cpack >/dev/null)
zip=build/windows/packages/kelmo-$version-windows-x86_64.zip
[ -f "$zip" ] || fail "no $zip"
listing=$(unzip -Z1 "$zip")
for f in kelmo.exe bootpull.exe secpull.exe kelmo.os README.md messages.md LICENSE.txt CHANGELOG.md \
         kelmo.html bootpull.html secpull.html kelmo.json.html kelmo.map.html kelmo.os.html kelmo.set.html; do
    grep -q "/$f\$" <<<"$listing" || fail "$zip lacks $f"
done
unzip -q "$zip" -d "$work/zip"
# UTF-16LE, as the version resource keeps its strings.
utf16() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | od -An -tx1 | tr -d ' \n'; }
for exe in "$work"/zip/*/*.exe; do
    name=$(basename "$exe")
    dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' |
           sort -u | tr '\n' ' ')
    # System DLLs only: advapi32 for the security descriptor a replaced file keeps.
    [ "$dlls" = "advapi32.dll kernel32.dll msvcrt.dll " ] || fail "$name needs $dlls"
    # Resource types 16 (version) and 24 (manifest), then what they say.
    types=$(x86_64-w64-mingw32-objdump -p "$exe" |
            sed -n '/Resource Directory section/,/Resources start/s/^0[0-9a-f]*   Entry: ID: 0x0*\([0-9a-f]*\),.*/\1/p' |
            tr '\n' ' ')
    [ "$types" = "10 18 " ] || fail "$name: resource types '$types', expected version and manifest"
    x86_64-w64-mingw32-objcopy -O binary --only-section=.rsrc "$exe" "$work/rsrc"
    hex=$(od -An -tx1 "$work/rsrc" | tr -d ' \n')
    for text in FileVersion "$version" OriginalFilename "$name"; do
        [[ $hex == *"$(utf16 "$text")"* ]] || fail "$name: version resource lacks '$text'"
    done
    for text in 'level="asInvoker"' '>UTF-8</activeCodePage>' '>true</longPathAware>'; do
        grep -qF "$text" "$work/rsrc" || fail "$name: manifest lacks $text"
    done
done
# Under Wine, from an image behind physical drive 0 (a Linux partition at
# sector 1): the unpacked tools read the kelmo.os beside them when the
# current directory has none, and take file names in UTF-8.
wine=/usr/lib/wine/wine64
if [ -x "$wine" ]; then
    export WINEPREFIX=$work/wine WINEDEBUG=-all
    trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
    # the prefix made once for the Wine suites, else one of its own
    if [ -n "${KELMO_WINE_PREFIX:-}" ] && [ -e "$KELMO_WINE_PREFIX/.kelmo-prefix-ready" ]; then
        cp -a "$KELMO_WINE_PREFIX" "$WINEPREFIX"
    else
        "$wine" wineboot -i >/dev/null 2>&1 || fail "wineboot -i failed"
    fi
    rm -f "$WINEPREFIX"/dosdevices/physicaldrive* "$WINEPREFIX"/dosdevices/*::
    python3 - "$work/disk.img" <<'PY'
import struct, sys
mbr = bytearray(512)
mbr[446:462] = struct.pack("<BBBBBBBBII", 0x80, 0, 2, 0, 0x83, 0, 2, 0, 1, 7)
mbr[510:512] = b"\x55\xaa"
boot = bytearray(b"boot sector".ljust(512, b"\0"))
boot[510:512] = b"\x55\xaa"
open(sys.argv[1], "wb").write(bytes(mbr) + bytes(boot) + bytes(512 * 6))
PY
    ln -s "$work/disk.img" "$WINEPREFIX/dosdevices/physicaldrive0"
    mkdir "$work/cwd"
    (cd "$work/cwd" && "$wine" "$(ls -d "$work"/zip/*/)bootpull.exe" 1 >/dev/null 2>"$work/err") ||
        fail "bootpull.exe 1: $(cat "$work/err")"
    grep -q "use as filename: 'Linux.sec'" "$work/err" || fail "bootpull.exe did not read the kelmo.os beside it"
    cmp -s <(dd if="$work/disk.img" bs=512 skip=1 count=1 status=none) "$work/cwd/Linux.sec" ||
        fail "bootpull.exe saved the wrong sector"
    # Wine honours the manifest's UTF-8 code page: a name no 8-bit code page holds.
    # Wine names Unix files in the locale's encoding, which a bare machine leaves at ASCII.
    name="сектор-Δ.sec"
    (cd "$work/cwd" && LC_ALL=C.UTF-8 "$wine" "$(ls -d "$work"/zip/*/)secpull.exe" 0 80 "$name" \
        >/dev/null 2>&1) ||
        fail "secpull.exe 0 80 $name failed"
    cmp -s <(head -c 512 "$work/disk.img") "$work/cwd/$name" || fail "secpull.exe did not write $name"
fi
echo "packages: $static_deb and $dynamic_deb (lintian clean) and $zip install and run"
