#!/usr/bin/env bash
# Runs one fuzzer over its seeds, in one of two ways:
#   fuzz/run.sh BINARY SEEDS WORK --runs N [libFuzzer options...]
#     N inputs, from a fresh copy of the seeds and a fixed seed, twice: both
#     runs must try the same inputs and end the same way, so the answer is
#     the same on every machine and every time (make test).
#   fuzz/run.sh BINARY SEEDS WORK --seconds S [libFuzzer options...]
#     for S seconds, from the seeds and the corpus grown by earlier runs in
#     WORK/corpus (make fuzz).
# The fuzzer runs in a folder under WORK, its temporary files in tmp/ there
# (a relative name, so the names a target makes do not depend on where the
# tree is), new inputs in corpus/, a failing input in failures/, its output
# in log. The seeds are only read. Prints one line: what ran, or the failure
# and its log.
set -euo pipefail
if [ $# -lt 5 ] || { [ "$4" != --runs ] && [ "$4" != --seconds ]; } || ! [[ $5 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 BINARY SEEDS WORK --runs N|--seconds S [libFuzzer options...]" >&2
  exit 2
fi
binary=$(realpath "$1") seeds=$(realpath "$2") work=$3 mode=$4 count=$5
shift 5
name=$(basename "$binary")

# One run in folder $1: the fuzzer's status, its output in $1/log.
fuzz_in() {
  local dir=$1
  shift
  mkdir -p "$dir/corpus" "$dir/failures"
  rm -rf "$dir/tmp" && mkdir "$dir/tmp"
  local status=0
  (cd "$dir" && TMPDIR=tmp $launch "$binary" -print_final_stats=1 -artifact_prefix=failures/ "$@" >log 2>&1) || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$name: FAILED (exit $status); input in $dir/failures, output in $dir/log:"
    # What the fuzzer said went wrong, with the line the target printed before it.
    grep -a -m 1 -B 1 -E "ERROR: |runtime error|Assertion" "$dir/log" | cut -c 1-300 | sed 's/^/  /' || true
    grep -a -m 1 "Test unit written" "$dir/log" | sed 's/^/  /' || true
    return 1
  fi
}

stat_of() { sed -n "s/^stat::$2: *//p" "$1/log"; }

launch=
if [ "$mode" = --seconds ]; then
  fuzz_in "$work" -max_total_time="$count" "$@" corpus "$seeds"
  echo "$name: $(stat_of "$work" number_of_executed_units) inputs in $count s, no failure" \
       "($(find "$work/corpus" -type f | wc -l) in its corpus)"
  exit 0
fi

# --runs: each run starts from the seeds alone and writes what it finds in
# its own corpus; the two corpora and the coverage reached must match. Where
# the code goes may depend on addresses (the order of pointers, alignment),
# so the process's addresses are not randomised (setarch -R), and the values
# the target compares are not fed back as mutations (-use_cmp=0,
# -use_memmem=0): heap and stack addresses are among them. The corpus folder
# is not read again during the run (-reload=0): what it holds at a given
# second depends on the machine's speed.
launch="setarch -R"
for run in first second; do
  rm -rf "${work:?}/$run" && mkdir -p "$work/$run/corpus"
  cp -R "$seeds/." "$work/$run/corpus/"
  fuzz_in "$work/$run" -runs="$count" -seed=1 -reload=0 -use_cmp=0 -use_memmem=0 "$@" corpus
done
found() { (cd "$1/corpus" && find . -type f -exec sha1sum {} + | cut -d' ' -f1 | sort); }
end_state() { grep -a -E "^#[0-9]+[[:space:]]*DONE" "$1/log" | sed -E 's/.*(cov: [0-9]+ ft: [0-9]+ corp: [^ ]+).*/\1/'; }
if [ "$(found "$work/first")" != "$(found "$work/second")" ] || [ "$(end_state "$work/first")" != "$(end_state "$work/second")" ]; then
  echo "$name: two runs of $count inputs from the same seeds differ (logs in $work/first/log and $work/second/log):"
  diff <(found "$work/first") <(found "$work/second") | head -5 | sed 's/^/  /' || true
  diff <(end_state "$work/first") <(end_state "$work/second") | sed 's/^/  /' || true
  exit 1
fi
echo "$name: $(stat_of "$work/first" number_of_executed_units) inputs from $(find "$seeds" -type f | wc -l) seeds," \
     "twice alike, no failure ($(stat_of "$work/first" new_units_added) new inputs; $(end_state "$work/first"))"
