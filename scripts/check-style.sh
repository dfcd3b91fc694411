#!/usr/bin/env bash
# The house style, as CI checks it: every C++ source formatted as .clang-format says (a file that
# drifts fails, with the diff), and the .clang-tidy checks clean over the host build's own sources.
#   bash scripts/check-style.sh          check
#   bash scripts/check-style.sh --fix    reformat the tree in place (then review and commit)
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${sources[@]}"
  echo "formatted ${#sources[@]} files"
  exit 0
fi

drift=0
for f in "${sources[@]}"; do
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "format drift: $f"
    diff -u "$f" <(clang-format "$f") | head -20 || true
    drift=1
  fi
done
if [ "$drift" -ne 0 ]; then
  echo "check-style: files drift from .clang-format (bash scripts/check-style.sh --fix reformats them)"
  exit 1
fi
echo "check-style: ${#sources[@]} files formatted"

# clang-tidy over the host build's translation units of the firmware, the models, the run layer
# and the tools (the compile database comes from the host preset).
build=build/host
[ -f "$build/compile_commands.json" ] || cmake --preset host >/dev/null
run-clang-tidy -quiet -p "$build" -j "$(nproc)" '/(user|drivers|sim|tools)/' >/tmp/varnix-tidy.log 2>&1 || {
  grep -E "(warning|error):" /tmp/varnix-tidy.log | sort -u | head -40
  echo "check-style: clang-tidy found problems (full log /tmp/varnix-tidy.log)"
  exit 1
}
echo "check-style: clang-tidy clean"
