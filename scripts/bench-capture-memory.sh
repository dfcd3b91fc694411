#!/usr/bin/env bash
# Benchmark (not a test): the resident memory of a 60 s run of the default scenario with two
# captures, one on the 3.3 kW step and one on the bus's first fall through 390 V after it.
# Prints the peak resident set size reported by GNU time.
#
#   bash scripts/bench-capture-memory.sh [build/host/tools/varnix-sim/varnix-sim]
set -euo pipefail
sim=${1:-build/host/tools/varnix-sim/varnix-sim}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
/usr/bin/time -v "$sim" --end 60 --quiet --out "$out" \
  --capture '{ name = "step", trigger = { event = "100 % load (3.3 kW)" }, pre_s = 0.02, post_s = 0.1 }' \
  --capture '{ name = "sag", probes = ["bus_V", "line_current_A", "VbusU16", "VgainU16", "Temp_KVerr", "gate_*"], trigger = { probe = "bus_V", level = 390, direction = "falling" }, pre_s = 0.05, post_s = 0.05 }' \
  >"$out/console.txt" 2>"$out/time.txt" || true
grep -A4 '^Captures' "$out/console.txt"
wall=$(grep 'Elapsed (wall clock)' "$out/time.txt" | awk '{print $NF}')
rss=$(grep 'Maximum resident set size' "$out/time.txt" | awk '{print $NF}')
echo "60 s simulated with two captures: ${wall} wall clock, peak resident $((rss / 1024)) MB (${rss} kB)"
ls -l "$out"
