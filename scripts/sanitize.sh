#!/usr/bin/env bash
# The sanitizer pass: the whole host suite under AddressSanitizer + UndefinedBehaviorSanitizer
# (preset host-asan, build/host-asan; the scenario runs labelled long are left to the plain
# suite), then a few seconds of each libFuzzer target (preset fuzz,
# clang, build/fuzz). Extra arguments are passed to the host-asan configure step.
# See docs/robustness.md; longer fuzz runs: scripts/fuzz.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset host-asan "$@" >/dev/null
cmake --build --preset host-asan
ctest --preset host-asan -LE long   # the long scenario runs are left to the plain suite
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
ctest --preset fuzz
