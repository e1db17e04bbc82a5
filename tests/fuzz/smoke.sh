#!/usr/bin/env bash
# smoke.sh HARNESS SEED_DIR SECONDS: a short fuzz run from the seed corpus;
# new inputs go to a temp folder, a crash, leak or slow input fails the run.
set -uo pipefail
harness=$1 seeds=$2 seconds=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  "$work" "$seeds" > "$work/log" 2>&1
rc=$?
grep -E 'Done|ERROR|SUMMARY|stat::number_of_executed_units|Test unit written' "$work/log"
[ $rc -eq 0 ] || tail -50 "$work/log"
exit $rc
