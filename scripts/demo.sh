#!/usr/bin/env bash
# The demo command: installs what is missing, builds the demo in build/main
# and starts it. With no display it starts a virtual X server (Xvfb) for it
# and says so; the export then opens in a Calc window on that display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh"

dir="$root/build/main"
cmake -S "$root" -B "$dir" -G Ninja >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" -j "$(nproc)" --target sheetcast_demo
program="$dir/demo/sheetcast-demo"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program"
fi
echo "demo: no display: starting a virtual X server (Xvfb) for the demo; it is not visible on this screen."
echo "demo: close the demo (or press Ctrl-C) to end it."
exec xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb "$program"
