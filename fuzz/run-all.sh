#!/usr/bin/env bash
# Fuzzes every target for SECONDS (default 600), at most four at a time, and
# prints per target the executions done and whether it crashed. Exits non-zero
# when any target crashed, hung, leaked or tripped a sanitizer.
#
# Usage: fuzz/run-all.sh [SECONDS]
#   FUZZ_BUILD_DIR  build folder (default: build-fuzz at the repository root);
#                   configured with clang and VARNOK_FUZZ=ON when it is not yet
#   FUZZ_JOBS       targets fuzzed at once (1 to 4, default 4)
#   FUZZ_TARGETS    areas to fuzz (default: every corpus folder)
#
# Each target works in FUZZ_BUILD_DIR/fuzz-work/<area>: a scratch corpus that
# starts from the committed seeds in fuzz/corpus/<area> and keeps growing from
# run to run, the log, and any crashing input (crash-*, timeout-*, leak-*).
# The committed corpus is only read. To keep a crash found here, minimise it
# (<target> -minimize_crash=1 -runs=10000 <file>) and add it to fuzz/corpus.
set -euo pipefail

seconds=${1:-600}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [[ "$seconds" -eq 0 ]]; then
  echo "usage: $0 [SECONDS]" >&2
  exit 2
fi

fuzz_dir=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$fuzz_dir")
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-4}
if ! [[ "$jobs" =~ ^[1-4]$ ]]; then
  echo "FUZZ_JOBS must be 1 to 4" >&2
  exit 2
fi
if [[ -n "${FUZZ_TARGETS:-}" ]]; then
  read -r -a areas <<<"$FUZZ_TARGETS"
else
  areas=()
  for corpus in "$fuzz_dir"/corpus/*/; do
    areas+=("$(basename "$corpus")")
  done
fi

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVARNOK_FUZZ=ON -DVARNOK_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
targets=()
for area in "${areas[@]}"; do
  targets+=("fuzz_$area")
done
cmake --build "$build" -j 8 --target "${targets[@]}"

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1

# Runs one target in the background of the caller; its exit code lands in
# the work folder, so the summary does not depend on the job table.
fuzz_one() {
  local area=$1
  local work=$build/fuzz-work/$area
  mkdir -p "$work/corpus"
  rm -f "$work/exit-code"
  local flags=(-timeout=10 -max_total_time="$seconds" -print_final_stats=1
               -artifact_prefix="$work/")
  if [[ -f "$fuzz_dir/dict/$area.dict" ]]; then
    flags+=(-dict="$fuzz_dir/dict/$area.dict")
  fi
  local code=0
  "$build/fuzz/fuzz_$area" "${flags[@]}" "$work/corpus" "$fuzz_dir/corpus/$area" \
    >"$work/log" 2>&1 || code=$?
  echo "$code" >"$work/exit-code"
}

echo "Fuzzing ${areas[*]} for $seconds s each, $jobs at a time"
running=0
for area in "${areas[@]}"; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$area" &
  running=$((running + 1))
done
wait || true

# The executions: libFuzzer's final statistics, else its last status line.
executions() {
  local log=$1 count
  count=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)
  if [[ -z "$count" ]]; then
    count=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p; s/^#\([0-9]*\)[[:space:]].*/\1/p' "$log" |
      tail -n 1)
  fi
  echo "${count:-0}"
}

failed=0
printf '%-16s %14s  %s\n' target executions result
for area in "${areas[@]}"; do
  work=$build/fuzz-work/$area
  code=$(cat "$work/exit-code" 2>/dev/null || echo missing)
  result=ok
  if [[ "$code" != 0 ]] || grep -qE '^==[0-9]+==ERROR|runtime error:|invariant violated' "$work/log"; then
    artifact=$(sed -n "s/.*Test unit written to \(.*\)/\1/p" "$work/log" | tail -n 1)
    result="CRASHED (exit $code) ${artifact:-see $work/log}"
    failed=1
  fi
  printf '%-16s %14s  %s\n' "$area" "$(executions "$work/log")" "$result"
done
exit "$failed"
