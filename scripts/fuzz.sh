#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, "scripts/build.sh fuzz") and runs each one a fixed number
# of times from a fixed seed. Everything a run writes (work files, the corpus it grows, a crashing
# input) stays in build/fuzz/run/<target>/. TERVO_FUZZ_RUNS sets the number of runs.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
runs="${TERVO_FUZZ_RUNS:-20000}"
"$here/scripts/build.sh" fuzz
out="$here/build/fuzz"
status=0
for exe in "$out"/fuzz_*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  name="$(basename "$exe")"
  work="$out/run/$name"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/tmp" "$work/artifacts"
  seeds=()
  [ -d "$here/tests/fuzz/corpus/$name" ] && seeds=("$here/tests/fuzz/corpus/$name")
  echo "== $name: $runs runs"
  if ! (cd "$work" && TMPDIR="$work/tmp" ASAN_OPTIONS=detect_leaks=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$exe" -runs="$runs" -seed=1 -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
        "$work/corpus" "${seeds[@]}" >"$work/log.txt" 2>&1); then
    echo "$name failed; its log and the input are in $work" >&2
    tail -40 "$work/log.txt" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units|^Done' "$work/log.txt" || true
  fi
done
exit $status
