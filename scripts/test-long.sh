#!/usr/bin/env bash
# The long runs only: the shipped scenarios of more than 10 simulated seconds (CTest
# label `long`), each passing when its [expect] table holds. Build first (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
ctest --preset host -L long --output-on-failure "$@"
