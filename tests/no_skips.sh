#!/usr/bin/env bash
# Fails when a test did not run: a test that skips because a tool or a
# library is missing hides a broken install step (make deps installs what
# the tests need). Reads CTest's JUnit report:
#   tests/no_skips.sh REPORT.xml [allow]
# Lists each test that did not run with the reason it gave; with "allow"
# (make test ALLOW_SKIPS=1, for a developer's own machine) only warns.
set -euo pipefail
report=$1 allow=${2:-}
if [ ! -f "$report" ]; then
  echo "no_skips: $report: no test report" >&2
  exit 1
fi
# One line per test that did not run: "NAME: reason" (gtest prints the
# reason on the line after "...: Skipped").
skipped=$(awk '
  /<testcase / {
    name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
    notrun = ($0 ~ /status="(notrun|disabled)"/); reason = ""; want = 0
  }
  notrun && want && reason == "" { reason = $0; sub(/^[[:space:]]+/, "", reason) }
  notrun && /: Skipped$/ { want = 1 }
  notrun && /<skipped message="/ && reason == "" { m = $0; sub(/.*<skipped message="/, "", m); sub(/".*/, "", m); fallback = m }
  /<\/testcase>/ && notrun { print "  " name ": " (reason != "" ? reason : fallback); notrun = 0 }
' "$report")
[ -z "$skipped" ] && exit 0
count=$(grep -c . <<<"$skipped")
if [ "$allow" = allow ]; then
  echo "make test: $count tests did not run (allowed by ALLOW_SKIPS):"
  echo "$skipped"
  exit 0
fi
echo "make test: FAILED: $count tests did not run (make deps installs what they need; ALLOW_SKIPS=1 to let a developer's machine pass without it):"
echo "$skipped"
exit 1
