#!/usr/bin/env bash
# Set-up on a fresh machine, both builds (the target build prints the image's size report), then the
# default scenario on the host: the unmodified firmware on the chip model driving the power stage.
# Extra arguments go to varnix-sim (try --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec build/host/tools/varnix-sim/varnix-sim "$@"
