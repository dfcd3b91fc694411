#!/usr/bin/env bash
# Configures and builds both presets: the host build (firmware + models + tests + tools) and the
# target image. Extra arguments are passed to the configure step of both.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset host "$@" >/dev/null
cmake --build --preset host
cmake --preset target "$@" >/dev/null
cmake --build --preset target
