#!/usr/bin/env bash
# The manual pages render without a warning from man (groff), pass
# mandoc's lint at every level, style included, and carry the package
# version of CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
version=$(sed -n 's/^project(kelmo VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
for page in docs/*.1; do
    tool=$(basename "$page" .1)
    if ! grep -q "^\.TH [A-Z]* 1 [0-9-]* \"$tool $version\"" "$page"; then
        echo "$page: its .TH line does not say \"$tool $version\""
        status=1
    fi
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || status=1
    lint=$(mandoc -Tlint -Wall "$page" 2>&1) || status=1
    if [ -n "$warnings$lint" ]; then
        printf '%s:\n%s%s\n' "$page" "${warnings:+$warnings$'\n'}" "$lint"
        status=1
    fi
done
[ $status -eq 0 ] && echo "manual pages: clean"
exit $status
