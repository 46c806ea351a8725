#!/usr/bin/env bash
# Makes the README's pictures: demo.png (the demo form) and workbook.png (the
# workbook of an export, as the office shows it) into FOLDER (default
# docs/images). The program runs on a virtual X server of its own with an
# office of its own (its own pipe and a fresh profile), never on the user's
# display. It builds build/main's docs_screenshots first unless
# SHEETCAST_SCREENSHOTS_PROGRAM names the program (as the test does).
#   scripts/screenshots.sh [FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/docs/images}
build=${SHEETCAST_BUILD_ROOT:-$root/build}
program=${SHEETCAST_SCREENSHOTS_PROGRAM:-}
if [ -z "$program" ]; then
  "$root/scripts/deps.sh"
  mkdir -p "$build"
  cmake -S "$root" -B "$build/main" -G Ninja >"$build/main.configure.log" 2>&1 || { cat "$build/main.configure.log"; exit 1; }
  cmake --build "$build/main" -j "$(nproc)" --target docs_screenshots >/dev/null
  program="$build/main/tests/docs/docs_screenshots"
fi
office=${SHEETCAST_SCREENSHOTS_OFFICE:-$build/screenshots-office}
mkdir -p "$out"
rm -rf "$office"
mkdir -p "$office/profile/user"
# A fresh profile shows no tip of the day and no what's-new bar.
cat >"$office/profile/user/registrymodifications.xcu" <<'XCU'
<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Setup/Product"><prop oor:name="ooSetupLastVersion" oor:op="fuse"><value>7.4</value></prop></item>
</oor:items>
XCU
mkdir -p "$office/xdg-runtime" && chmod 700 "$office/xdg-runtime"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$office/xdg-runtime"
export SHEETCAST_DATA_DIR=${SHEETCAST_DATA_DIR:-$build/main/data}
export SHEETCAST_OFFICE_PIPE="sheetcast-screenshots-$$" SHEETCAST_OFFICE_PROFILE="$office/profile"
export SHEETCAST_OFFICE_HEADLESS=0 SHEETCAST_OFFICE_START_TIMEOUT=120000
timeout 240 xvfb-run -a -s "-screen 0 1280x1024x24" "$program" "$out" 2>"$office/program.log" ||
  { echo "screenshots: failed; $office/program.log:" >&2; tail -20 "$office/program.log" >&2; exit 1; }
for f in demo.png workbook.png; do
  [ -s "$out/$f" ] || { echo "screenshots: $out/$f was not written" >&2; exit 1; }
done
echo "screenshots: $out/demo.png and $out/workbook.png"
