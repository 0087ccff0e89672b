#!/usr/bin/env bash
# Runs every built harness for a while on a copy of its committed seeds, side by side,
# and fails when any of them reports a finding.
#   fuzz/run_fuzzers.sh BUILD_DIR SECONDS HARNESS...
# Everything a run writes (new inputs, findings, logs) stays in BUILD_DIR.
set -u

build=$(cd "$1" && pwd) || exit 2
seconds=$2
shift 2
source_dir=$(cd "$(dirname "$0")" && pwd)

declare -A pids
for harness in "$@"; do
  corpus="$build/corpus-$harness"
  artifacts="$build/artifacts-$harness"
  mkdir -p "$corpus" "$artifacts"
  cp "$source_dir/corpus/$harness/"* "$corpus/"
  "$build/fuzz/$harness" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" </dev/null >"$build/fuzz-$harness.log" 2>&1 &
  pids[$harness]=$!
done

failed=0
for harness in "$@"; do
  if wait "${pids[$harness]}"; then
    result=ok
  else
    result=FINDING
    failed=1
  fi
  log="$build/fuzz-$harness.log"
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  echo "$harness: ${executions:-unknown} executions, $result"
  if [ "$result" != ok ]; then
    echo "---- last lines of $log"
    tail -n 40 "$log"
    echo "---- reproducer: $(ls -t "$build/artifacts-$harness" | head -n 1)" \
      "in $build/artifacts-$harness"
  fi
done
exit "$failed"
