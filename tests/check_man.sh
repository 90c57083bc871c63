#!/usr/bin/env bash
# The manual pages render without a warning from man (groff) and pass
# mandoc's lint at every level, style included.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
for page in docs/*.1; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || status=1
    lint=$(mandoc -Tlint -Wall "$page" 2>&1) || status=1
    if [ -n "$warnings$lint" ]; then
        printf '%s:\n%s%s\n' "$page" "${warnings:+$warnings$'\n'}" "$lint"
        status=1
    fi
done
[ $status -eq 0 ] && echo "manual pages: clean"
exit $status
