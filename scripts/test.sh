#!/usr/bin/env bash
# The test command: installs what is missing, then configures, builds and runs
# every test through CTest: in the normal build (warnings are errors), under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets; and
# the static analysis of scripts/analyze.sh.
# Exits non-zero on any failure; a second run is incremental.
# SHEETCAST_BUILD_ROOT puts the build trees elsewhere (default build/);
# SHEETCAST_CONFIGURE_ONLY=1 configures every tree and stops there.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh" || exit 1
build=${SHEETCAST_BUILD_ROOT:-$root/build}
configure_only=${SHEETCAST_CONFIGURE_ONLY:-}

jobs=$(nproc)
status=0

run_tree() {  # name, build target, extra cmake arguments...
  local name=$1 target=$2; shift 2
  local dir="$build/$name"
  echo "== $name: configure and build"
  mkdir -p "$build"
  cmake -S "$root" -B "$dir" -G Ninja -DSHEETCAST_WERROR=ON "$@" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
  [ -z "$configure_only" ] || return 0
  cmake --build "$dir" -j "$jobs" --target "$target" || return 1
  echo "== $name: run the tests"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 900)
}

run_tree main all || status=1
[ -n "$configure_only" ] || "$root/scripts/analyze.sh" "$build/main" || status=1

# Leaks are checked; tests/hardening/lsan.supp lists the ones inside Qt and
# LibreOffice libraries, each with its reason.
# intercept_tls_get_addr=0: the __tls_get_addr interceptor of GCC 12's and
# clang 14's runtimes takes a dynamic TLS block whose address is 16 bytes past
# a page boundary for an old glibc header and reads the words before it; when
# a malloc'd block lands there, the leak check's thread tracer crashes at exit
# ("Tracer caught signal 11") after every test has passed. Static TLS and
# thread stacks are still scanned.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0:intercept_tls_get_addr=0"
export LSAN_OPTIONS="suppressions=$root/tests/hardening/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
run_tree asan all -DSHEETCAST_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug || status=1

# Fuzz targets: clang with libFuzzer, each run for a bounded time from its
# committed seeds; crashing inputs are kept in build/fuzz/fuzz/artifacts.
run_tree fuzz fuzzers -DSHEETCAST_FUZZ=ON -DSHEETCAST_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ || status=1

if [ $status -ne 0 ]; then echo "== FAILED"
elif [ -n "$configure_only" ]; then echo "== configured (normal, sanitizer and fuzz builds)"
else echo "== all tests passed (normal, sanitizer and fuzz builds)"; fi
exit $status
