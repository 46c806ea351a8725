#!/usr/bin/env bash
# The benchmark command: installs what is missing, builds in Release and runs
# every benchmark, each printing "name: value" lines.
# SHEETCAST_BUILD_ROOT puts the build trees elsewhere (default build/);
# SHEETCAST_CONFIGURE_ONLY=1 stops once the tree is configured.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
build=${SHEETCAST_BUILD_ROOT:-$root/build}
dir="$build/bench"
mkdir -p "$dir"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSHEETCAST_BENCH=ON -DSHEETCAST_TESTS=OFF >/dev/null
[ -z "${SHEETCAST_CONFIGURE_ONLY:-}" ] || exit 0
cmake --build "$dir" -j "$(nproc)" >/dev/null
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
export XDG_RUNTIME_DIR="$dir/xdg-runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# Figures go to stdout; Qt's and the office's chatter to a log.
log="$dir/bench-stderr.log"
: >"$log"
status=0
while IFS= read -r bench; do
  [ -n "$bench" ] || continue
  "$bench" 2>>"$log" || { echo "$(basename "$bench"): FAILED (see $log)" >&2; status=1; }
done <"$dir/bench-list.txt"
exit $status
