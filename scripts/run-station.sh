#!/usr/bin/env bash
# Installs what is needed, builds the station, lays out a program folder and starts it
# on the simulated capture boards and the simulated IP recorders. Extra arguments are passed
# to the station instead of the default ones.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" release
prog="$here/build/release/program"
# The archive drive "D" of the default drive map (Ini/drives.ini) is this folder.
mkdir -p "$prog/Archive"
args=("$@")
[ ${#args[@]} -gt 0 ] || args=(-DSP=PLE -net)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting the station on a virtual display (Xvfb)."
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$prog/tervolanix" "${args[@]}"
fi
exec "$prog/tervolanix" "${args[@]}"
