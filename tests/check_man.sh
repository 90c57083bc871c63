#!/usr/bin/env bash
# The manual pages render without a warning.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
for page in docs/*.1; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || status=1
    if [ -n "$warnings" ]; then
        printf '%s:\n%s\n' "$page" "$warnings"
        status=1
    fi
done
[ $status -eq 0 ] && echo "manual pages: clean"
exit $status
