#!/usr/bin/env bash
# Speed of the simulator on one core: runs a scenario (the default one unless given) three times
# with `varnix-sim --bench` and prints each run's figures and the best ratio of simulated to
# wall-clock seconds. A benchmark, not a test: the figures depend on the machine and its load.
# With --instructions first it runs once under callgrind instead and prints the instructions the run
# executed, per simulated second, and the functions that executed most of them: figures that do not
# follow the machine's load (about fifty times slower to take).
# Build first (scripts/build.sh).
# Usage: scripts/bench-sim.sh [--instructions] [scenario.toml] [more varnix-sim options]
set -euo pipefail
cd "$(dirname "$0")/.."
sim=build/host/tools/varnix-sim/varnix-sim
[[ -x $sim ]] || { echo "bench-sim: $sim not built (scripts/build.sh)" >&2; exit 1; }
instructions=0
if [[ ${1:-} == --instructions ]]; then
    instructions=1
    shift
fi
args=()
if [[ $# -gt 0 && $1 != -* ]]; then
    args+=(--scenario "$1")
    shift
fi
if ((instructions)); then
    command -v valgrind >/dev/null || { echo "bench-sim: valgrind is not installed" >&2; exit 1; }
    out_file=$(mktemp)
    trap 'rm -f "$out_file"' EXIT
    out=$(valgrind --tool=callgrind --callgrind-out-file="$out_file" "$sim" --bench "${args[@]}" "$@" 2>/dev/null)
    echo "$out"
    simulated=$(awk '/^benchmark:/ { for (i = 1; i <= NF; ++i) if ($i == "simulated") { print $(i - 1); exit } }' <<<"$out")
    total=$(callgrind_annotate "$out_file" 2>/dev/null | awk '/PROGRAM TOTALS/ && !done { gsub(",", "", $1); print $1; done = 1 }')
    awk -v n="$total" -v s="$simulated" \
        'BEGIN { printf "instructions: %.3f G, %.3f G per simulated s\n", n / 1e9, n / 1e9 / s }'
    echo "most instructions (own, without callees):"
    callgrind_annotate "$out_file" 2>/dev/null | grep -E '^ *[0-9,]+ \(' | sed -n '2,16p' |
        sed -E 's/ \[[^]]*\]$//; s/\([^()]*\)$//' | cut -c1-140
    exit 0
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
