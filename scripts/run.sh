#!/usr/bin/env bash
# Set-up on a fresh machine, then the default scenario on the host: the unmodified firmware on the
# chip model driving the power stage. Builds only the simulator (the varnix-sim target of the host
# preset), not the tests, the tools beside it or the target image (scripts/build.sh builds all).
# Extra arguments go to varnix-sim (try --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host --target varnix-sim
exec build/host/tools/varnix-sim/varnix-sim "$@"
