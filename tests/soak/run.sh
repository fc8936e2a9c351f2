#!/usr/bin/env bash
# The whole soak: NATIVE inputs on the native CPU and ARM on the board image,
# shared among JOBS runs at once, each with a seed of its own (its number):
#   tests/soak/run.sh PLAYER NATIVE ARM JOBS LOGDIR
# Each run plays its native share, then its board-image share. Prints each
# run's line, every violation with the command that plays it again, and the
# inputs played on each CPU.
set -uo pipefail
player=$1 native=$2 arm=$3 jobs=$4 logs=$5
mkdir -p "$logs"
share() { echo $(( $1 / jobs + ($2 <= $1 % jobs ? 1 : 0) )); }
pids=()
for j in $(seq 1 "$jobs"); do
  ( "$player" --cpu native --seed "$j" --inputs "$(share "$native" "$j")" &&
    "$player" --cpu arm --seed "$j" --inputs "$(share "$arm" "$j")" ) >"$logs/run-$j.log" 2>&1 &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
grep -h -E "^kuvo-soak|^violation|^the violation" "$logs"/run-*.log
for cpu in native arm; do
  grep -h "^kuvo-soak --cpu $cpu" "$logs"/run-*.log |
    awk -v cpu="$cpu" '{ for (i = 1; i <= NF; ++i) if ($i == "inputs") n += $(i - 1) } END { printf "%s: %d inputs played\n", cpu, n }'
done
[ "$status" -eq 0 ] && echo "soak: no violation" || echo "soak: VIOLATION (logs in $logs)"
exit "$status"
