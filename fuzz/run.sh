#!/usr/bin/env bash
# Runs one fuzzer for a time over its seeds and the corpus it has grown:
#   fuzz/run.sh BINARY SEEDS WORK SECONDS [libFuzzer options...]
# New inputs go into WORK/corpus (the seeds are only read), an input that
# fails into WORK/failures, the fuzzer's output into WORK/log, its temporary
# files under WORK/tmp. Prints one line: what ran, or the failure and its log.
set -euo pipefail
binary=$1 seeds=$2 work=$3 seconds=$4
shift 4
name=$(basename "$binary")
mkdir -p "$work/corpus" "$work/failures"
rm -rf "$work/tmp" && mkdir -p "$work/tmp"
status=0
TMPDIR="$work/tmp" "$binary" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$work/failures/" "$@" "$work/corpus" "$seeds" >"$work/log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "$name: FAILED (exit $status); input in $work/failures, output in $work/log:"
  # What the fuzzer said went wrong, with the line the target printed before it.
  grep -a -m 1 -B 1 -E "ERROR: |runtime error|Assertion" "$work/log" | cut -c 1-300 | sed 's/^/  /' || true
  grep -a -m 1 "Test unit written" "$work/log" | sed 's/^/  /' || true
  exit 1
fi
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
echo "$name: $runs inputs in ${seconds} s, no failure ($(find "$work/corpus" -type f | wc -l) in its corpus)"
