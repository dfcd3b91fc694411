#!/usr/bin/env bash
# Longer fuzz runs: builds the fuzz preset (clang, libFuzzer, AddressSanitizer + UBSan) and runs each
# target for the given seconds (default 600) on its own core, from the seed corpus in
# tests/fuzz/corpus/<target>; new inputs and any crash file go to build/fuzz/runs/<target>.
#
#   bash scripts/fuzz.sh [seconds] [sampling|scenario ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(sampling scenario)

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$PWD/cmake/ubsan-suppressions.txt"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
pids=()
for t in "${targets[@]}"; do
  run=build/fuzz/runs/$t
  mkdir -p "$run/corpus"
  echo "fuzz: $t for ${seconds} s, log $run/log.txt"
  ( cd "$run" && exec ../../tests/fuzz/varnix_fuzz_$t -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      corpus "../../../../tests/fuzz/corpus/$t" >log.txt 2>&1 ) &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "fuzz: ${targets[$i]} FAILED (see build/fuzz/runs/${targets[$i]}/log.txt)"
    status=1
  fi
done
for t in "${targets[@]}"; do
  echo "== $t"
  grep -E '^(stat::|sampling fuzz:|Done )|#[0-9]+.*DONE' "build/fuzz/runs/$t/log.txt" || true
done
exit $status
