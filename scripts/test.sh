#!/usr/bin/env bash
# The test command: installs what is missing, then configures, builds and runs
# every test through CTest twice: once in the normal build (warnings are
# errors) and once under AddressSanitizer and UndefinedBehaviorSanitizer.
# Exits non-zero on any failure; a second run is incremental.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh" || exit 1

jobs=$(nproc)
status=0

run_tree() {  # name, extra cmake arguments...
  local name=$1; shift
  local dir="$root/build/$name"
  echo "== $name: configure and build"
  cmake -S "$root" -B "$dir" -G Ninja -DSHEETCAST_WERROR=ON "$@" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs" || return 1
  echo "== $name: run the tests"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 900)
}

mkdir -p "$root/build"
run_tree main || status=1

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
run_tree asan -DSHEETCAST_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug || status=1

if [ $status -eq 0 ]; then echo "== all tests passed (normal and sanitizer builds)"; else echo "== FAILED"; fi
exit $status
