#!/usr/bin/env bash
# Configures and builds one flavour:
#   release  the station
#   test     AddressSanitizer and UndefinedBehaviorSanitizer, the tests (warnings are errors)
#   clang    the tests built with clang (warnings are errors)
#   tsan     ThreadSanitizer with clang, the tests (warnings are errors)
#   bench    the benchmarks
#   fuzz     the libFuzzer targets (clang); scripts/fuzz.sh runs them
# TERVO_JOBS sets the number of parallel compile jobs (default: the number of processors).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
flavour="${1:-release}"
dir="$here/build/$flavour"
clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
target=()
case "$flavour" in
  release) opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERVO_SANITIZE=OFF -DTERVO_TESTS=OFF) ;;
  test)    opts=(-DCMAKE_BUILD_TYPE=Debug -DTERVO_SANITIZE=ON -DTERVO_TESTS=ON) ;;
  clang)   opts=("${clang[@]}" -DCMAKE_BUILD_TYPE=Debug -DTERVO_SANITIZE=OFF -DTERVO_TESTS=ON) ;;
  tsan)    opts=("${clang[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERVO_TSAN=ON -DTERVO_TESTS=ON) ;;
  bench)   opts=(-DCMAKE_BUILD_TYPE=Release -DTERVO_SANITIZE=OFF -DTERVO_TESTS=OFF -DTERVO_BENCH=ON) ;;
  fuzz)    opts=("${clang[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERVO_TESTS=OFF -DTERVO_FUZZ=ON)
           target=(--target tervo_fuzz) ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
cmake -S "$here" -B "$dir" -G Ninja "${opts[@]}" >/dev/null
cmake --build "$dir" -j "${TERVO_JOBS:-$(nproc)}" "${target[@]}"
