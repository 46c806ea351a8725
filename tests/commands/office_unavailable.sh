#!/usr/bin/env bash
# `make test` with the office made unavailable (SHEETCAST_SOFFICE naming no
# program), run as tests/commands/fresh_build_root.sh runs the set-up:
# scripts/test.sh on an empty build root of its own, from a foreign working
# directory and without a display, narrowed to the main tree and two tests of
# the suite's office. The office's tests must show as skipped and be listed
# with their reason, and the run pass; under CI=true the same run must fail,
# naming them. Usage: office_unavailable.sh <source dir> <work dir>
set -uo pipefail
src=$1 work=$2
status=0
rm -rf "$work"
mkdir -p "$work"
cd /
office_tests="calc_office_tests office_settings_tests"
reason="no office program (/nonexistent/soffice)"

run() {  # log name, CI value ("" for unset)
  env -u DISPLAY -u WAYLAND_DISPLAY -u CI ${2:+CI=$2} SHEETCAST_BUILD_ROOT="$work/build" \
      SHEETCAST_SOFFICE=/nonexistent/soffice SHEETCAST_TEST_TREES=main \
      SHEETCAST_TEST_TARGETS="$office_tests" SHEETCAST_TEST_REGEX="^(${office_tests// /|})\$" \
      "$src/scripts/test.sh" >"$work/$1.log" 2>&1
}
fail() { echo "FAIL: $1 (log: $work/$2.log)"; tail -n 40 "$work/$2.log"; status=1; }
listed() {  # log name, test: the closing list names the test with the fixture's reason
  grep -qF "   main: $2: the office fixture skipped: $reason" "$work/$1.log"
}

run local ""
rc=$?
[ $rc -eq 0 ] || fail "without CI the run ends with $rc, not 0" local
grep -q "== skipped tests" "$work/local.log" || fail "without CI the run lists no skipped tests" local
for t in $office_tests; do
  grep -qE "^[[:space:]]*[0-9]+ - $t \(Skipped\)$" "$work/local.log" || fail "CTest does not show $t as skipped" local
  listed local "$t" || fail "the list does not name $t with its reason" local
done
grep -qF "   main: office_start: $reason" "$work/local.log" || fail "the list does not name office_start" local
[ $status -ne 0 ] || echo "ok: without CI the office's tests show as skipped, listed with their reason"

run ci true
rc=$?
[ $rc -ne 0 ] || fail "under CI=true a run with skipped tests passes" ci
grep -q "under CI=true no test may skip" "$work/ci.log" || fail "under CI=true the run does not say why it fails" ci
for t in $office_tests; do listed ci "$t" || fail "under CI=true the failure does not name $t with its reason" ci; done
[ $status -ne 0 ] || echo "ok: under CI=true the same run fails, naming them"
exit $status
