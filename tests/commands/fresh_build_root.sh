#!/usr/bin/env bash
# Each command of the Makefile (demo, bench, test) runs its set-up steps
# alone against an empty build root, from a foreign working directory and
# without a display: a command that writes into a folder that only another
# command makes fails here. Usage: fresh_build_root.sh <source dir> <work dir>
set -uo pipefail
src=$1 work=$2
status=0
rm -rf "$work"
mkdir -p "$work"
cd /
check() {  # command, trees it must have configured...
  local cmd=$1; shift
  local root="$work/$cmd/build"
  if ! env -u DISPLAY -u WAYLAND_DISPLAY SHEETCAST_BUILD_ROOT="$root" SHEETCAST_CONFIGURE_ONLY=1 \
       "$src/scripts/$cmd.sh" >"$work/$cmd.log" 2>&1; then
    echo "FAIL: scripts/$cmd.sh on an empty build root:"; cat "$work/$cmd.log"; status=1; return
  fi
  for tree in "$@"; do
    [ -f "$root/$tree/CMakeCache.txt" ] || { echo "FAIL: scripts/$cmd.sh did not configure $tree"; status=1; }
  done
  echo "ok: scripts/$cmd.sh configures $* on an empty build root"
}
check demo main
check bench bench
check test main asan tsan fuzz
exit $status
