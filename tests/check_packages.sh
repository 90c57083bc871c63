#!/usr/bin/env bash
# Builds the .deb and the .zip, installs the .deb into a throwaway root with
# dpkg, runs the installed tools, removes the package again, and checks that
# the .zip holds three standalone .exe files.
set -euo pipefail
cd "$(dirname "$0")/.."

(cd build/linux && cpack >/dev/null)
(cd build/windows && cpack >/dev/null)
deb=$(ls build/linux/packages/kelmo_*_amd64.deb)
zip=$(ls build/windows/packages/kelmo-*-windows-x86_64.zip)

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-script-chrootless --log=/dev/null -i "$deb" >/dev/null

for tool in kelmo bootpull secpull; do
    [ -f "$root/usr/share/man/man1/$tool.1" ] || { echo "no manual page for $tool"; exit 1; }
    # Too many arguments: the banner and the syntax text, status 255; no device is opened.
    status=0
    err=$("$root/usr/bin/$tool" -x 1 2 3 4 2>&1 >/dev/null) || status=$?
    [ $status -eq 255 ] || { echo "$tool: status $status, expected 255"; exit 1; }
    grep -q "^\[tarvo's MBR utility.*Revision" <<<"$err" || { echo "$tool: no banner"; exit 1; }
    grep -q "^syntax: $root/usr/bin/$tool " <<<"$err" || { echo "$tool: no syntax text"; exit 1; }
done
[ -f "$root/usr/share/doc/kelmo/kelmo.os" ] || { echo "no sample kelmo.os"; exit 1; }

dpkg --root="$root" --force-script-chrootless --log=/dev/null -r kelmo >/dev/null
[ ! -e "$root/usr/bin/kelmo" ] || { echo "kelmo left behind after removal"; exit 1; }

listing=$(unzip -Z1 "$zip")
for f in kelmo.exe bootpull.exe secpull.exe kelmo.os README.md; do
    grep -q "/$f\$" <<<"$listing" || { echo "$zip lacks $f"; exit 1; }
done
unpacked=$(mktemp -d)
unzip -q "$zip" -d "$unpacked"
for exe in "$unpacked"/*/*.exe; do
    dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
    [ "$dlls" = "kernel32.dll msvcrt.dll " ] || { echo "$exe needs $dlls"; rm -rf "$unpacked"; exit 1; }
done
rm -rf "$unpacked"
echo "packages: $deb and $zip install and run"
