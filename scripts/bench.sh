#!/usr/bin/env bash
# The benchmark command: installs what is missing, builds in Release and runs
# every benchmark, each printing "name: value" lines.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
dir="$root/build/bench"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSHEETCAST_BENCH=ON -DSHEETCAST_TESTS=OFF >/dev/null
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
