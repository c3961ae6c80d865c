#!/usr/bin/env bash
# Checks that the files listed in scripts/format-checked.txt are in the form .clang-format gives.
# The code was written by hand before the format file came in, so only the files that already
# matched it are listed; a file joins the list once it is formatted.
set -euo pipefail
cd "$(dirname "$0")/.."
bad=0
while read -r f; do
  [[ -z "$f" || "$f" == \#* ]] && continue
  [ -f "$f" ] || continue
  if ! clang-format --style=file "$f" | cmp -s - "$f"; then
    echo "not formatted: $f (clang-format -i $f)"
    bad=1
  fi
done < scripts/format-checked.txt
exit $bad
