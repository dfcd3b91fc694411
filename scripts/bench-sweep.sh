#!/usr/bin/env bash
# Benchmark, not a test: wall time of the 5 x 5 line x load sweep (scenarios/sweeps/line_load_5x5.toml,
# 2 s plateaus) on all local cores, from cold starts and, when varnix-sim can start from snapshots,
# from a warm start (line_load_5x5_warm.toml: the same points from a snapshot at state 204).
# Prints the wall time, the points per minute, the mean and longest point and the CPU time of the
# points; the tables go to build/bench-sweep/{cold,warm}. The machine's other load counts in: run it
# on an idle machine for figures to compare.
#
#   bash scripts/bench-sweep.sh [jobs]     (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
cmake --preset host >/dev/null
cmake --build --preset host --target varnix-sim >/dev/null
sim=build/host/tools/varnix-sim/varnix-sim
out=build/bench-sweep
mkdir -p "$out"

bench() {  # bench <label> <sweep file>
  local label=$1 file=$2 status=0
  /usr/bin/python3 tools/varnix-sweep/varnix-sweep "$file" --sim "$sim" --out "$out/$label" --jobs "$jobs" \
    --no-plots --quiet >"$out/$label.txt" || status=$?
  [ "$status" -le 4 ] || { echo "$label: varnix-sweep exit $status"; cat "$out/$label.txt"; return 1; }
  /usr/bin/python3 - "$label" "$out/$label" "$jobs" <<'PY'
import json, sys
label, folder, jobs = sys.argv[1], sys.argv[2], sys.argv[3]
t = json.load(open(f"{folder}/timing.json"))
rows = json.load(open(f"{folder}/results.json"))["points"]
walls = [p["wall_s"] for p in t["per_point"].values()]
failed = sum(r["status"] != "ok" for r in rows)
print(f"{label:5s} {t['points']} points, {jobs} at once: {t['wall_s']:.1f} s wall clock, "
      f"{60 * t['points'] / t['wall_s']:.1f} points per minute; per point mean {sum(walls) / len(walls):.1f} s, "
      f"longest {max(walls):.1f} s, sum {sum(walls):.1f} s; {failed} point(s) failed")
PY
}

echo "5 x 5 line x load sweep, 2 s plateaus, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
bench cold scenarios/sweeps/line_load_5x5.toml
if "$sim" --help | grep -q -- '--warm-start'; then
  bench warm scenarios/sweeps/line_load_5x5_warm.toml
else
  echo "warm  (not measured: this varnix-sim has no snapshots)"
fi
