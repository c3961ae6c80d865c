#!/usr/bin/env bash
# Configures and builds one flavour: "release" (the station) or "test" (sanitizers, tests, benchmarks).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
flavour="${1:-release}"
dir="$here/build/$flavour"
case "$flavour" in
  release) opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERVO_SANITIZE=OFF -DTERVO_TESTS=OFF) ;;
  test)    opts=(-DCMAKE_BUILD_TYPE=Debug -DTERVO_SANITIZE=ON -DTERVO_TESTS=ON) ;;
  bench)   opts=(-DCMAKE_BUILD_TYPE=Release -DTERVO_SANITIZE=OFF -DTERVO_TESTS=OFF -DTERVO_BENCH=ON) ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
cmake -S "$here" -B "$dir" -G Ninja "${opts[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
