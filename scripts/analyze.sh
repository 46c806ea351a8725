#!/usr/bin/env bash
# Static analysis of the project's own code (not tests, not generated code):
# clang-tidy with the checks in .clang-tidy, then cppcheck. Needs the
# compile_commands.json of a configured tree (default build/main).
# Every finding fails; suppressions are justified inline where they stand.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=${1:-$root/build/main}
status=0

echo "== clang-tidy"
# Sources of the library, the component, the server modules and the demo.
filter="^$root/(classlib|Sheetcast|spreadsheet|demo)/.*\\.cpp\$"
if ! run-clang-tidy -quiet -p "$tree" -j "$(nproc)" "$filter" >"$tree/clang-tidy.log" 2>&1; then
  grep -E "(warning|error):" "$tree/clang-tidy.log" | sort -u
  echo "clang-tidy: findings above (full log: $tree/clang-tidy.log)"
  status=1
fi

echo "== cppcheck"
if ! cppcheck --quiet --error-exitcode=1 --std=c++17 --language=c++ --inline-suppr \
     --enable=warning,performance,portability --suppress=missingIncludeSystem \
     -I "$root" "$root/classlib" "$root/Sheetcast" $( [ -d "$root/spreadsheet" ] && echo "$root/spreadsheet" ) \
     $( [ -d "$root/demo" ] && echo "$root/demo" ) 2>"$tree/cppcheck.log"; then
  cat "$tree/cppcheck.log"
  status=1
fi
[ $status -eq 0 ] && echo "static analysis: clean"
exit $status
