#!/usr/bin/env bash
# Runs varnix-sim and varnix-boot with inputs a careless or hostile user might give and checks that
# each is refused: the expected exit status, exactly one line on stderr, nothing claimed on stdout.
# Prints a table (input, status, wall time, message). Fails on the first input handled otherwise.
#
#   bash tests/cli/hostile_inputs.sh <varnix-sim> <varnix-boot>
set -uo pipefail
sim=$1
boot=$2
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
failures=0

scenario() {  # scenario <name> <toml text>: a scenario file in the work folder
  printf '%s\n' "$2" >"$work/$1.toml"
  echo "$work/$1.toml"
}

# try <expected status> <label> <command...>
try() {
  local want=$1 label=$2
  shift 2
  local start end status lines msg
  start=$(date +%s.%N)
  timeout 20 "$@" >"$work/out" 2>"$work/err" </dev/null
  status=$?
  end=$(date +%s.%N)
  lines=$(wc -l <"$work/err")
  msg=$(head -c 160 "$work/err" | head -n 1)
  printf '| %-44s | %3d | %5.2f s | %s\n' "$label" "$status" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$msg"
  if [ "$status" -ne "$want" ] || [ "$lines" -ne 1 ] || grep -q '^Files:' "$work/out"; then
    echo "   ^ expected status $want and one line on stderr, got $status and $lines line(s)"
    failures=$((failures + 1))
  fi
}

mkdir -p "$work/folder" "$work/readonly"
: >"$work/empty.toml"
try 1 'bus_capacitance_F = 0'           "$sim" --scenario "$(scenario c0 $'[board]\nbus_capacitance_F = 0')"
try 1 'x_capacitance_F = 0'             "$sim" --scenario "$(scenario x0 $'[board]\nx_capacitance_F = 0')"
try 1 'x_capacitance_F = -1e-6'         "$sim" --scenario "$(scenario xn $'[board]\nx_capacitance_F = -1e-6')"
try 1 'boost_inductance_H = 0'          "$sim" --scenario "$(scenario l0 $'[board]\nboost_inductance_H = 0')"
try 1 'source_inductance_H = -5e-5'     "$sim" --scenario "$(scenario ls $'[board]\nsource_inductance_H = -5e-5')"
try 1 'inrush_resistance_Ohm = -20'     "$sim" --scenario "$(scenario r0 $'[board]\ninrush_resistance_Ohm = -20')"
try 1 'relay_close_delay_s = -0.008'    "$sim" --scenario "$(scenario d0 $'[board]\nrelay_close_delay_s = -0.008')"
try 1 'bus_sense_V_per_count = 0'       "$sim" --scenario "$(scenario s0 $'[board]\nbus_sense_V_per_count = 0')"
try 1 'current_sense_A_per_count = -0.02' "$sim" --scenario "$(scenario s1 $'[board]\ncurrent_sense_A_per_count = -0.02')"
try 1 'hrpwm_count_s = 0'               "$sim" --scenario "$(scenario h0 $'[board]\nhrpwm_count_s = 0')"
try 1 'end_s = 1e9'                     "$sim" --scenario "$(scenario e9 'end_s = 1e9')"
try 1 'end_s = inf'                     "$sim" --scenario "$(scenario ei 'end_s = inf')"
try 1 '[line] rms_V = 1e9'              "$sim" --scenario "$(scenario v9 $'[line]\nrms_V = 1e9')"
try 1 '[line] frequency_Hz = 1e9'       "$sim" --scenario "$(scenario f9 $'[line]\nfrequency_Hz = 1e9')"
try 1 '[line] rms_V = nan'              "$sim" --scenario "$(scenario vn $'[line]\nrms_V = nan')"
try 1 'event line 1e9 Hz'               "$sim" --scenario "$(scenario ef $'[[events]]\nat_s = 1\nline = { frequency_Hz = 1e9 }')"
try 1 'event at 9 s, end_s 8'           "$sim" --scenario "$(scenario el $'[[events]]\nat_s = 9\nload = { value = 5 }')"
try 1 'constant-power load 1e9 W'       "$sim" --scenario "$(scenario lp $'[load]\nkind = "constant_power"\nvalue = 1e9')"
try 1 'scenario: a folder'              "$sim" --scenario "$work/folder"
try 1 'scenario: /dev/null'             "$sim" --scenario /dev/null
try 1 'scenario: an empty file'         "$sim" --scenario "$work/empty.toml"
try 1 'scenario: missing file'          "$sim" --scenario "$work/missing.toml"
try 1 '--check: board key that is none'  "$sim" --check --scenario "$(scenario ck $'[board]\nfoo_F = 1')"
try 1 '--check: line 1e9 V'             "$sim" --check --scenario "$work/v9.toml"
try 2 '--end inf'                       "$sim" --end inf
try 2 '--end 1e9'                       "$sim" --end 1e9
try 2 '--end nan'                       "$sim" --end nan
try 2 '--open-loop --duty nan'          "$sim" --open-loop --duty nan
try 2 '--decimation 0'                  "$sim" --decimation 0
ok=$(scenario short $'end_s = 0.02\nmode = "open_loop"\n[output]\nprogress = false')
try 1 '--out /dev/full/x (no folder there)' "$sim" --scenario "$ok" --out /dev/full/x
mkdir -p "$work/tofull"
ln -s /dev/full "$work/tofull/samples.csv"
try 1 'samples.csv -> /dev/full'        "$sim" --scenario "$ok" --out "$work/tofull"
mkdir -p "$work/jsonfull"
ln -s /dev/full "$work/jsonfull/summary.json"
try 1 'summary.json -> /dev/full'       "$sim" --scenario "$ok" --out "$work/jsonfull"
: >"$work/plainfile"
try 1 'output folder under a plain file' "$sim" --scenario "$ok" --out "$work/plainfile/out"
try 2 '--loop-gain speed'               "$sim" --loop-gain speed
try 2 '--loop-gain voltage --amplitude nan' "$sim" --loop-gain voltage --amplitude nan
try 2 '--loop-gain voltage --f-max 1e9'  "$sim" --loop-gain voltage --f-max 1e9
try 2 '--loop-gain current-a --f-max 19700 (Nyquist)' "$sim" --loop-gain current-a --f-max 19700
try 2 '--loop-gain voltage --f-min 50 --f-max 10' "$sim" --loop-gain voltage --f-min 50 --f-max 10
try 2 '--loop-gain voltage --open-loop'  "$sim" --loop-gain voltage --open-loop
try 1 '--loop-gain before the start'    "$sim" --quiet --loop-gain voltage --inject-at 0.05 --f-min 150 --f-max 190 --points 2 --out "$work/lg"
try 2 '--warm-start missing file'        "$sim" --warm-start "$work/missing.snap"
try 2 '--warm-start a scenario file'     "$sim" --warm-start "$(scenario notsnap 'end_s = 1')"
try 2 '--save-snapshot without --snapshot-at' "$sim" --save-snapshot "$work/s.snap"
try 2 '--snapshot-at "state 999"'        "$sim" --save-snapshot "$work/s.snap" --snapshot-at "state 999"
try 2 '--snapshot-at soon'               "$sim" --save-snapshot "$work/s.snap" --snapshot-at soon
try 1 '--snapshot-at after the end'      "$sim" --scenario "$(scenario cl $'end_s = 0.01\n[output]\nprogress = false\ncsv = false')" --save-snapshot "$work/s.snap" --snapshot-at 1 --out "$work/snapout"
# Probes and captures: names that match nothing, triggers on signals that do not exist, windows
# longer than the run, names that would leave the output folder, files that cannot be written.
cl=$(scenario closed $'end_s = 0.02\n[output]\nprogress = false')
cap() { printf '{ name = "%s", trigger = %s, pre_s = %s, post_s = %s }' "$@"; }
try 2 '--probe VbusU61 (closest named)'      "$sim" --scenario "$cl" --probe VbusU61
try 2 '--probe gate_c_* (matches nothing)'   "$sim" --scenario "$cl" --probe 'gate_c_*'
try 2 '--no-csv --probe VbusU61'             "$sim" --scenario "$cl" --no-csv --probe VbusU61
try 2 '[record] probes = ["Vbus"]'           "$sim" --scenario "$(scenario rec $'end_s = 0.02\n[record]\nprobes = ["Vbus"]')"
try 2 '--capture trigger on bus_voltage'     "$sim" --scenario "$cl" --capture "$(cap t '{ probe = "bus_voltage", level = 400 }' 0 0.001)"
try 2 '--capture trigger on gate_* (a glob)' "$sim" --scenario "$cl" --capture "$(cap t '{ probe = "gate_*", change = true }' 0 0.001)"
try 2 '--capture window 1 s, run 0.02 s'     "$sim" --scenario "$cl" --capture "$(cap t '{ at_s = 0.01 }' 0.5 0.5)"
try 2 '--capture event that does not exist'  "$sim" --scenario "$cl" --capture "$(cap t '{ event = "no such" }' 0 0.001)"
try 2 '--capture name = "../x"'              "$sim" --scenario "$cl" --capture "$(cap ../x '{ at_s = 0.01 }' 0 0.001)"
try 2 '--capture not TOML'                   "$sim" --scenario "$cl" --capture 'name = x'
try 1 '[[capture]] window longer than run'   "$sim" --scenario "$(scenario capl $'end_s = 0.02\n[[capture]]\nname = "w"\ntrigger = { at_s = 0.01 }\npost_s = 0.05')"
try 1 '[[capture]] in an open-loop run'      "$sim" --scenario "$(scenario capo $'end_s = 0.02\nmode = "open_loop"\n[[capture]]\nname = "w"\ntrigger = { at_s = 0.01 }\npost_s = 0.005')"
try 1 '--probe VbusU16 in an open-loop run'  "$sim" --scenario "$ok" --probe VbusU16
mkdir -p "$work/capfull"
ln -s /dev/full "$work/capfull/capture-w.csv"
try 1 'capture-w.csv -> /dev/full'           "$sim" --scenario "$cl" --no-csv --out "$work/capfull" --capture "$(cap w '{ at_s = 0.01 }' 0.002 0.005)"
try 2 'varnix-boot nan'                 "$boot" nan
try 2 'varnix-boot 0'                   "$boot" 0
try 2 'varnix-boot -- -1 s'             "$boot" -1
try 2 'varnix-boot inf'                 "$boot" inf
try 2 'varnix-boot --line-rms 1e9'      "$boot" 0.1 --line-rms 1e9
try 2 'varnix-boot --line-hz 0'         "$boot" 0.1 --line-hz 0
try 2 'varnix-boot --bus -5'            "$boot" 0.1 --bus -5
try 2 'varnix-boot --plant --load nan'  "$boot" 0.1 --plant --load nan
try 2 'varnix-boot --frobnicate'        "$boot" --frobnicate

# --help answers with status 0 on stdout.
"$boot" --help >"$work/out" && grep -q '^usage: varnix-boot' "$work/out" || { echo "varnix-boot --help"; failures=$((failures + 1)); }
"$sim" --help >"$work/out" && grep -q '^Exit status' "$work/out" || { echo "varnix-sim --help"; failures=$((failures + 1)); }
# --check answers a usable scenario with status 0 and says nothing; it writes no output folder.
( cd "$work" && "$sim" --check --scenario "$ok" >"$work/out" 2>"$work/err" ) && [ ! -s "$work/out" ] && [ ! -s "$work/err" ] \
  && [ ! -e "$work/varnix-sim-out" ] || { echo "varnix-sim --check on a usable scenario"; failures=$((failures + 1)); }
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
