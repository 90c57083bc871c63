#!/usr/bin/env bash
# The manual pages render without a warning from man (groff), pass
# mandoc's lint at every level, style included, and carry the package
# version of CMakeLists.txt; kelmo(1) stays a page for users, at most 700
# lines at 80 columns, as features land; every message of the end-to-end
# table stands in docs/messages.md (check_messages.py).
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
version=$(sed -n 's/^project(kelmo VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
for page in docs/*.1 docs/*.5; do
    # A tool's page names the tool, a file's page the package.
    case $page in
        *.1) tool=$(basename "$page" .1) section=1 ;;
        *) tool=kelmo section=5 ;;
    esac
    if ! grep -q "^\.TH [A-Z.]* $section [0-9-]* \"$tool $version\"" "$page"; then
        echo "$page: its .TH line does not say \"$tool $version\""
        status=1
    fi
    # at 80 columns, and as lintian renders them (120 columns, a bare environment)
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || status=1
    warnings+=$(env -i PATH="$PATH" LC_ALL=C.UTF-8 MANROFFSEQ= MANWIDTH=120 \
        man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null </dev/null) || status=1
    lint=$(mandoc -Tlint -Wall "$page" 2>&1) || status=1
    if [ -n "$warnings$lint" ]; then
        printf '%s:\n%s%s\n' "$page" "${warnings:+$warnings$'\n'}" "$lint"
        status=1
    fi
done
lines=$(MANWIDTH=80 man -l docs/kelmo.1 2>/dev/null | wc -l)
if [ "$lines" -gt 700 ]; then
    echo "docs/kelmo.1: $lines lines at MANWIDTH=80, more than 700 (the details go to docs/messages.md or a section 5 page)"
    status=1
fi
python3 tests/check_messages.py || status=1
[ $status -eq 0 ] && echo "manual pages: clean"
exit $status
