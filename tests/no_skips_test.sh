#!/usr/bin/env bash
# tests/no_skips.sh on reports CTest writes for a small project of its own
# (in WORK): a test that skipped, by gtest's output or by its exit status,
# fails the check and is named with its reason; ALLOW_SKIPS lets it pass; a
# report where everything ran passes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
rm -rf "$work" && mkdir -p "$work/src"
fail() { echo "no_skips_test: $*" >&2; exit 1; }

cat >"$work/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(skips NONE)
enable_testing()
add_test(NAME runs COMMAND true)
if(WITH_SKIPS)
  add_test(NAME Gdb.NeedsTheDebugger COMMAND sh -c "printf '%s\n' '[ RUN      ] Gdb.NeedsTheDebugger' 'gdb_test.cpp:138: Skipped' 'gdb-multiarch is not installed' '[  SKIPPED ] Gdb.NeedsTheDebugger (0 ms)'")
  set_tests_properties(Gdb.NeedsTheDebugger PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  add_test(NAME by_status COMMAND sh -c "exit 77")
  set_tests_properties(by_status PROPERTIES SKIP_RETURN_CODE 77)
endif()
CMAKE

report() {  # $1: WITH_SKIPS; the report's path on stdout
  local build="$work/build-$1"
  cmake -S "$work/src" -B "$build" -DWITH_SKIPS="$1" >/dev/null
  (cd "$build" && ctest --output-junit "$build/report.xml" >/dev/null)
  echo "$build/report.xml"
}

with=$(report ON)
status=0
out=$("$here/no_skips.sh" "$with") || status=$?
[ "$status" -eq 1 ] || fail "a skipped test passed the check (status $status): $out"
grep -q "2 tests did not run" <<<"$out" || fail "not the count of tests skipped: $out"
grep -q "Gdb.NeedsTheDebugger: gdb-multiarch is not installed" <<<"$out" || fail "the gtest case or its reason not named: $out"
grep -q "by_status: SKIP_RETURN_CODE=77" <<<"$out" || fail "the test skipped by its status not named: $out"
grep -q "runs" <<<"$out" && fail "a test that ran is named: $out"

"$here/no_skips.sh" "$with" allow >/dev/null || fail "ALLOW_SKIPS did not let the skips pass"
"$here/no_skips.sh" "$(report OFF)" >/dev/null || fail "a report where every test ran failed the check"
echo "no_skips: skips named and refused, allowed on request, a full run passes"
