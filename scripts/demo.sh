#!/usr/bin/env bash
# The demo command: installs what is missing, builds the demo in build/main
# and starts it. With no display it starts a virtual X server (Xvfb) for it
# and says so; the export then opens in a Calc window on that display.
# SHEETCAST_BUILD_ROOT puts the build trees elsewhere (default build/);
# SHEETCAST_CONFIGURE_ONLY=1 stops once the tree is configured.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh"

build=${SHEETCAST_BUILD_ROOT:-$root/build}
dir="$build/main"
mkdir -p "$build"
cmake -S "$root" -B "$dir" -G Ninja >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
[ -z "${SHEETCAST_CONFIGURE_ONLY:-}" ] || exit 0
cmake --build "$dir" -j "$(nproc)" --target sheetcast_demo
program="$dir/demo/sheetcast-demo"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program"
fi
echo "demo: no display: starting a virtual X server (Xvfb) for the demo; it is not visible on this screen."
echo "demo: close the demo (or press Ctrl-C) to end it."
exec xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb "$program"
