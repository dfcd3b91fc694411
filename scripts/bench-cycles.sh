#!/usr/bin/env bash
# Benchmark, not a test: ESTIMATED Cortex-M4 cycles of the sampling interrupt per run, from an
# instruction trace of the control path under qemu-system-arm (mps2-an386), for the image's
# optimisation (-O2) and for -O3 and -Os, each printed as min / median / max and by stretch; for the image's
# build also without the FP context stacking and with the flash model (interrupt in RAM as placed, and
# all code in flash). See docs/equivalence-and-cycles.md for how the estimate is made.
#
#   bash scripts/bench-cycles.sh [samples]     (default: the whole vector set, about 80000 samples)
set -euo pipefail
cd "$(dirname "$0")/.."
samples=("${1:+--samples}" ${1:+"$1"})
[ -n "${1:-}" ] || samples=()

cmake --preset host >/dev/null
cmake --build --preset host --target varnix_cycle_estimate varnix_bench_vectors >/dev/null
out=build/bench-cycles
mkdir -p "$out"
build/host/tools/qemu_bench/varnix_bench_vectors "$out/vectors.bin" 1 >/dev/null

declare -A extra=(
  [image]=""
  [O3]="-DCMAKE_CXX_FLAGS_RELEASE=-O3 -DNDEBUG"
  [Os]="-DCMAKE_CXX_FLAGS_RELEASE=-Os -DNDEBUG"
)
summary=()
for variant in image O3 Os; do
  dir="$out/$variant"
  # The image's own preset (toolchain, build type, flags), with the register blocks in RAM. The image's
  # flags come from the toolchain file: a flag setting cached by an earlier run is dropped first.
  if [ -n "${extra[$variant]}" ]; then
    cmake --preset target -B "$dir" -DVARNIX_REGISTER_BACKEND=emulator_ram "${extra[$variant]}" >/dev/null
  else
    cmake --preset target -B "$dir" -DVARNIX_REGISTER_BACKEND=emulator_ram -U CMAKE_CXX_FLAGS_RELEASE \
      -U CMAKE_C_FLAGS_RELEASE >/dev/null
  fi
  cmake --build "$dir" --target varnix_qemu_bench >/dev/null
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$dir/CMakeCache.txt")
  flags=$(sed -n "s/^CMAKE_CXX_FLAGS_$(echo "$type" | tr a-z A-Z):[A-Z]*=//p" "$dir/CMakeCache.txt")
  # The interrupt's code as the image places it in RAM (the whole control path is inlined into it).
  elf="$dir/tools/qemu_bench/target/varnix_qemu_bench.elf"
  code=$(arm-none-eabi-size -A "$elf" | awk '$1 == ".ramfunc" { print $2 }')
  runs=("$variant|")
  if [ "$variant" = image ]; then
    runs+=("image, no FP context|--fp-context off" "image, flash 2 wait, in RAM|--flash-wait 2"
           "image, flash 2 wait, all in flash|--flash-wait 2 --code-in-flash on")
  fi
  for run in "${runs[@]}"; do
    name=${run%%|*}
    read -r -a opts <<< "${run#*|}"
    file="$out/$(echo "$name" | tr -c 'A-Za-z0-9' '_').txt"
    build/host/tools/cycle_estimate/varnix_cycle_estimate --elf "$elf" --vectors "$out/vectors.bin" \
      --label "$name: $type, $flags ${run#*|}" "${samples[@]}" "${opts[@]}" | tee "$file"
    echo
    summary+=("$(grep '^SUMMARY' "$file" | awk -v c="$code" -v v="$name" \
      '{ printf "  %-34s %6d %7d %6d %8d   %6.1f%% %6.1f%%  %7d", v, $2, $3, $4, $5, 100*$3/3060, 100*$4/3060, c }')")
  done
done
echo "ESTIMATED cycles per sampling interrupt (budget 3060), operating sequences; all-max includes random extremes"
echo "  variant                               min  median    max  all-max   median    max  interrupt code bytes (.ramfunc)"
printf '%s\n' "${summary[@]}"
