#!/usr/bin/env bash
# Installs what Varnix needs from Debian's packages, skipping what is already there.
set -euo pipefail
need=()
for pkg in cmake ninja-build g++ googletest libgtest-dev gcc-arm-none-eabi libnewlib-arm-none-eabi \
           libstdc++-arm-none-eabi-newlib qemu-system-arm libtomlplusplus-dev cppcheck \
           clang libclang-rt-14-dev nlohmann-json3-dev libcli11-dev libdw-dev python3 python3-matplotlib \
           python3-numpy python3-distributed chromium clang-format clang-tidy; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
fi
