#!/usr/bin/env bash
# Speed of the simulator on one core: runs a scenario (the default one unless given) three times
# with `varnix-sim --bench` and prints each run's figures and the best ratio of simulated to
# wall-clock seconds. A benchmark, not a test: the figures depend on the machine and its load.
# Build first (scripts/build.sh). Usage: scripts/bench-sim.sh [scenario.toml] [more varnix-sim options]
set -euo pipefail
cd "$(dirname "$0")/.."
sim=build/host/tools/varnix-sim/varnix-sim
[[ -x $sim ]] || { echo "bench-sim: $sim not built (scripts/build.sh)" >&2; exit 1; }
args=()
if [[ $# -gt 0 && $1 != -* ]]; then
    args+=(--scenario "$1")
    shift
fi
best=0
for run in 1 2 3; do
    out=$("$sim" --bench "${args[@]}" "$@")
    echo "run $run:"
    echo "$out"
    ratio=$(awk '/simulated s per wall-clock s/ { print $1; exit }' <<<"$out")
    best=$(awk -v a="$best" -v b="$ratio" 'BEGIN { print (b > a) ? b : a }')
done
echo "best of three: $best simulated s per wall-clock s"
