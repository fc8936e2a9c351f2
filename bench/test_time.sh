#!/usr/bin/env bash
# How long `make test` takes from a clean clone on a few cores, phase by
# phase (a measurement, not a test):
#   bench/test_time.sh [CPUS [REV [each]]]   CPUS for taskset, default 0,1
#                                     (two cores); REV the commit, default
#                                     HEAD; "each": test-build's builds one
#                                     after the other, each timed (make test
#                                     runs them side by side)
# Clones the committed tree at REV into build/test-time/REV/tree, then runs the
# steps of `make test` there one after the other, pinned to CPUS with as many
# jobs as CPUS names, with the compiler cache out of the way
# (CCACHE_DISABLE=1): what a fresh machine sees. Prints each step's time, the
# total and the machine's load before and after (other work on the same
# cores makes every figure longer).
set -euo pipefail
cpus=${1:-0,1} rev=${2:-HEAD} each=${3:-}
root=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
work=$root/build/test-time/$(git -C "$root" rev-parse --short "$rev")${each:+-$each}
jobs=$(taskset -c "$cpus" nproc)
rm -rf "$work" && mkdir -p "$work"
git clone --quiet "$root" "$work/tree"
git -C "$work/tree" checkout --quiet "$(git -C "$root" rev-parse "$rev")"
echo "make test of $(git -C "$work/tree" log -1 --format='%h %cd' --date=iso) on cores $cpus ($jobs jobs), no compiler cache"
echo "load before: $(uptime | sed 's/.*load average: //')"
ms() { echo $(( $(date +%s%N) / 1000000 )); }
seconds() { printf '%d.%d' $(( $1 / 1000 )) $(( $1 % 1000 / 100 )); }
total=0
# The steps are the ones make test runs, read from its recipe.
steps=$(sed -n 's/^\t$(MAKE) --no-print-directory \(.*\); \\$/\1/p' "$work/tree/Makefile" | head -1)
[ -n "$steps" ] || { echo "test_time: cannot find make test's steps in the Makefile" >&2; exit 1; }
if [ "$each" = each ]; then
  builds=$(sed -n 's/^\t+$(MAKE) --no-print-directory -j $(JOBS) BUILD_JOBS= \(.*\)$/\1/p' "$work/tree/Makefile" | head -1)
  [ -n "$builds" ] || { echo "test_time: cannot find test-build's builds in the Makefile" >&2; exit 1; }
  steps=${steps/test-build/$builds}
fi
for step in $steps; do
  start=$(ms)
  status=0
  (cd "$work/tree" && CCACHE_DISABLE=1 taskset -c "$cpus" make --no-print-directory "$step" JOBS="$jobs") \
    >"$work/$step.log" 2>&1 || status=$?
  t=$(( $(ms) - start ))
  total=$(( total + t ))
  printf '  %-13s %7s s%s\n' "$step" "$(seconds $t)" "$([ $status -eq 0 ] || echo "  FAILED (exit $status; $work/$step.log)")"
done
printf '  %-13s %7s s (%d min %02d s)\n' total "$(seconds $total)" $(( total / 60000 )) $(( total / 1000 % 60 ))
echo "load after: $(uptime | sed 's/.*load average: //')"
