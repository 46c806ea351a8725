#!/usr/bin/env bash
# The test command: installs what is missing, then configures, builds and runs
# every test through CTest: in the normal build (warnings are errors), under
# AddressSanitizer and UndefinedBehaviorSanitizer, the automation and office
# thread under ThreadSanitizer, and the fuzz targets; and the static analysis
# of scripts/analyze.sh.
# Exits non-zero on any failure; a second run is incremental.
# A test that skips (its office, server or display missing) shows as skipped,
# and the run ends by listing every skipped test with its reason; under
# CI=true any skip fails the run.
# SHEETCAST_BUILD_ROOT puts the build trees elsewhere (default build/);
# SHEETCAST_CONFIGURE_ONLY=1 configures every tree and stops there.
# For the test of this command (tests/commands): SHEETCAST_TEST_TREES names
# the steps to run (default: main analyze asan tsan fuzz), and
# SHEETCAST_TEST_TARGETS and SHEETCAST_TEST_REGEX narrow each tree to those
# build targets and the tests that match (ctest -R).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh" || exit 1
build=${SHEETCAST_BUILD_ROOT:-$root/build}
configure_only=${SHEETCAST_CONFIGURE_ONLY:-}
steps=" ${SHEETCAST_TEST_TREES:-main analyze asan tsan fuzz} "

jobs=$(nproc)
status=0
mkdir -p "$build"
skips="$build/skipped.txt"
: >"$skips"

# Appends "tree<TAB>test<TAB>reasons" for each test CTest skipped in a tree;
# the reasons are the "sheetcast-skip:" lines the test printed (support/
# SkipReport.h, tests/fixtures/*.sh), counted when several tests share one.
list_skips() {  # tree name, tree dir, ctest output
  local name=$1 dir=$2 out=$3 test reasons
  for test in $(sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]+) \(Skipped\)$/\1/p' "$out"); do
    reasons=$(awk -v want="$test" '
        /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0; next }
        /^sheetcast-skip: / && name == want { sub(/^sheetcast-skip: [^:]*: /, ""); print }' \
        "$dir/Testing/Temporary/LastTest.log" | sort | uniq -c |
      awk '{ n = $1; $1 = ""; sub(/^ /, ""); printf "%s%s%s", sep, $0, (n > 1 ? " (" n " tests)" : ""); sep = "; " }')
    printf '%s\t%s\t%s\n' "$name" "$test" "${reasons:-no reason printed}" >>"$skips"
  done
}

run_tree() {  # name, build targets, tests (ctest -R, "" for all), extra cmake arguments...
  local name=$1 targets=${SHEETCAST_TEST_TARGETS:-$2} regex=${SHEETCAST_TEST_REGEX:-$3}; shift 3
  local dir="$build/$name"
  echo "== $name: configure and build"
  cmake -S "$root" -B "$dir" -G Ninja -DSHEETCAST_WERROR=ON "$@" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
  [ -z "$configure_only" ] || return 0
  # shellcheck disable=SC2086 # targets is a list
  cmake --build "$dir" -j "$jobs" --target $targets || return 1
  echo "== $name: run the tests"
  local select=() rc
  [ -z "$regex" ] || select=(-R "$regex")
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 900 "${select[@]}") 2>&1 | tee "$dir.ctest.log"
  rc=${PIPESTATUS[0]}
  list_skips "$name" "$dir" "$dir.ctest.log"
  return "$rc"
}

step() { [[ $steps == *" $1 "* ]]; }

step main && { run_tree main all "" || status=1; }
if step analyze && [ -z "$configure_only" ]; then "$root/scripts/analyze.sh" "$build/main" || status=1; fi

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
step asan && { run_tree asan all "" -DSHEETCAST_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug || status=1; }

# Data races in the automation layer and the office thread (its lock-free
# protocol, the watchdog, the module's calls into the office): the client
# side over the in-memory server, the suite's office and private offices.
# tests/hardening/tsan.supp lists what lies inside Qt and LibreOffice
# libraries, each with its reason; any other report fails the test.
export TSAN_OPTIONS="suppressions=$root/tests/hardening/tsan.supp:halt_on_error=1:exitcode=66:second_deadlock_stack=1"
step tsan && { run_tree tsan "automation_tests calc_office_tests office_process_tests" \
  "^(automation_tests|calc_office_tests|office_process_tests)\$" \
  -DSHEETCAST_TSAN=ON -DCMAKE_BUILD_TYPE=Debug || status=1; }

# Fuzz targets: clang with libFuzzer, each run for a bounded time from its
# committed seeds; crashing inputs are kept in build/fuzz/fuzz/artifacts.
step fuzz && { run_tree fuzz fuzzers "" -DSHEETCAST_FUZZ=ON -DSHEETCAST_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ || status=1; }

if [ -s "$skips" ]; then
  echo "== skipped tests (tree, test, reason):"
  while IFS=$'\t' read -r tree test reasons; do echo "   $tree: $test: $reasons"; done <"$skips"
  if [ "${CI:-}" = true ]; then
    echo "== FAILED: under CI=true no test may skip"
    status=1
  fi
fi

ran=$(echo $steps)
if [ $status -ne 0 ]; then echo "== FAILED"
elif [ -n "$configure_only" ]; then echo "== configured ($ran)"
elif [ -s "$skips" ]; then echo "== all tests passed ($ran), but the tests listed above skipped"
else echo "== all tests passed ($ran)"; fi
exit $status
