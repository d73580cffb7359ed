#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang-14, ASan + UBSan) and
# gives each a short bounded run, seeded from fuzz/corpus/<target>/. New
# inputs go to a working corpus in the build folder (the seeds stay as they
# are); a failing input is kept there as <target>-crash-*. Ends with the
# count of targets, after the names of the failed ones:
#   fuzz failed: connect
#   fuzz: 1 passed, 1 failed
#   tools/fuzz.sh                  every target
#   tools/fuzz.sh connect          only the named targets
# Environment: FUZZ_SECONDS (default 30) and FUZZ_RUNS (default 2000000)
# bound each run; DIALBRIDGE_BUILD_ROOT (default build) holds the build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

seconds="${FUZZ_SECONDS:-30}"
runs="${FUZZ_RUNS:-2000000}"
build="${DIALBRIDGE_BUILD_ROOT:-build}/fuzz"

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  targets=(conversion connect)
fi

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}" >"$build/fuzz-build.log" 2>&1 \
  || { tail -30 "$build/fuzz-build.log" >&2; echo "fuzz: the build failed" >&2; exit 1; }

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

passed=()
failed=()
for target in "${targets[@]}"; do
  work="$build/fuzz-corpus/$target"
  artifacts="$build/fuzz-artifacts"
  log="$build/fuzz-$target.log"
  mkdir -p "$work" "$artifacts"
  status=0
  "$build/bin/fuzz_$target" -max_total_time="$seconds" -runs="$runs" -timeout=20 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
    "$work" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  corpus=$(find "$work" -type f | wc -l)
  if [ "$status" -eq 0 ]; then
    echo "fuzz $target: ${executions:-?} executions (${rate:-?}/s), working corpus $corpus files"
    passed+=("$target")
  else
    echo "fuzz $target: FAILED (exit $status) after ${executions:-?} executions; log $log" >&2
    grep -E 'fuzz check failed|ERROR:|SUMMARY:|Test unit written' "$log" | head -10 >&2 || true
    failed+=("$target")
  fi
done
[ "${#failed[@]}" -eq 0 ] || echo "fuzz failed: ${failed[*]}"
echo "fuzz: ${#passed[@]} passed, ${#failed[@]} failed"
[ "${#failed[@]}" -eq 0 ]
