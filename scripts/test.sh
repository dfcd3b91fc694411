#!/usr/bin/env bash
# Set-up on a fresh machine, both builds, then every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh "$@"
ctest --preset host
