#!/usr/bin/env bash
# Loop-gain runs through varnix-sim and the Bode plot script.
#
#   loop_gain_runs.sh plot <plot_loop_gain.py>
#       the script on a small table: PNG and SVG written, a table without points refused.
#   loop_gain_runs.sh voltage <varnix-sim> <scenario> <inject-at>
#       the firmware's voltage loop at the scenario's operating point: a crossover between 5 and
#       10 Hz with a phase margin between 8 and 25 deg, the two amplitudes within 1.5 dB near 0 dB.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
case "$1" in
plot)
  cat >"$work/lg.csv" <<'CSV'
f_Hz,gain_dB,phase_deg,gain2_dB,phase2_deg,diff_dB,diff_deg,x_counts,y_counts
1,20,-170,20.1,-171,0.1,-1,0.4,4
10,0,-160,0.1,-161,0.1,-1,4,4
100,-20,-200,-20.2,-199,-0.2,1,4,0.4
CSV
  echo '{"loop": "voltage", "crossover_Hz": 10.0, "phase_margin_deg": 20.0, "gain_margin_dB": null}' >"$work/lg.json"
  /usr/bin/python3 "$2" "$work/lg.csv"
  test -s "$work/lg.png" && test -s "$work/lg.svg"
  head -1 "$work/lg.csv" >"$work/empty.csv"
  if /usr/bin/python3 "$2" "$work/empty.csv" 2>/dev/null; then echo "a table without points was plotted"; exit 1; fi
  ;;
voltage)
  "$2" --quiet --no-plots --scenario "$3" --inject-at "$4" --loop-gain voltage --out "$work" >"$work/console"
  /usr/bin/python3 - "$work/loop_gain_voltage.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
print(f"crossover {r['crossover_Hz']:.2f} Hz, phase margin {r['phase_margin_deg']:.1f} deg, "
      f"second amplitude {r['second_amplitude_max_diff_dB']:.2f} dB")
assert 5.0 < r["crossover_Hz"] < 10.0, r["crossover_Hz"]
assert 8.0 < r["phase_margin_deg"] < 25.0, r["phase_margin_deg"]
assert r["second_amplitude_max_diff_dB"] < 1.5, r["second_amplitude_max_diff_dB"]
assert len(r["points"]) >= 10
PY
  ;;
*) echo "usage: loop_gain_runs.sh plot|voltage ..."; exit 2 ;;
esac
