#!/usr/bin/env bash
# The benchmark command: installs what is missing, builds in Release and runs
# every benchmark, each printing "name: value" lines on stdout. Before each
# benchmark it says on stderr which step it is on and about how long the step
# takes, and at the start how long the whole run takes.
# Every office a benchmark starts is its own and headless; the one benchmark
# that needs a visible office (window_bench) runs it on a virtual X server of
# its own. The user's display is never used: DISPLAY and WAYLAND_DISPLAY are
# cleared for the benchmarks.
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

# Seconds each benchmark took in a recent run (15 cores, nothing else
# running; 5 min 34 s in all), rounded up; one not listed counts as 30.
# large_grid_bench: 101 s once it had PostgreSQL rows over 10M records
# (2027-01-02, a machine shared with other builds).
declare -A seconds=(
  [core_bench]=1 [data_bench]=2 [gui_bench]=1 [form_load_bench]=5
  [export_bench]=20 [window_bench]=15 [grid_export_bench]=5
  [execute_bench]=215 [export_responsiveness_bench]=10
  [large_grid_bench]=100 [sort_bench]=10 [width_bench]=5 [failed_export_bench]=45
)
mapfile -t benches < <(grep -v '^$' "$dir/bench-list.txt")
total=0
for bench in "${benches[@]}"; do total=$((total + ${seconds[$(basename "$bench")]:-30})); done
minutes() { echo "$(( ($1 + 59) / 60 )) min"; }
echo "bench: building in Release ($dir; a first build takes about a minute), then ${#benches[@]} benchmarks, about $(minutes "$total")" >&2
cmake --build "$dir" -j "$(nproc)" >/dev/null

unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
export XDG_RUNTIME_DIR="$dir/xdg-runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# Figures go to stdout; Qt's and the office's chatter to a log.
log="$dir/bench-stderr.log"
: >"$log"
status=0
step=0
left=$total
start=$SECONDS
for bench in "${benches[@]}"; do
  step=$((step + 1))
  name=$(basename "$bench")
  expect=${seconds[$name]:-30}
  echo "bench: [$step/${#benches[@]}] $name, about ${expect} s (about $(minutes "$left") left)" >&2
  began=$SECONDS
  "$bench" 2>>"$log" || { echo "$name: FAILED (see $log)" >&2; status=1; }
  echo "bench: $name took $((SECONDS - began)) s" >&2
  left=$((left - expect))
done
echo "bench: done in $(( (SECONDS - start) / 60 )) min $(( (SECONDS - start) % 60 )) s" >&2
exit $status
