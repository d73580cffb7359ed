#!/usr/bin/env bash
# The project's test command: installs what it needs, then builds and tests
# every target: Linux, Linux with ASan+UBSan, Linux with TSan, and the 32-bit
# Windows DLL under Wine; then the short fuzz runs and Valgrind.
#   tools/test.sh            all of it
#   tools/test.sh linux ...  only the named presets
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

presets=("$@")
if [ "${#presets[@]}" -eq 0 ]; then
  presets=(linux linux-asan linux-tsan windows fuzz valgrind)
fi

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

failed=0
passed_total=0
failed_total=0
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
for preset in "${presets[@]}"; do
  start=$SECONDS
  echo "=== ${preset} ==="
  case "$preset" in
    fuzz)
      if [ -x tools/fuzz.sh ]; then bash tools/fuzz.sh || failed=1; fi ;;
    valgrind)
      if [ -x tools/valgrind.sh ]; then bash tools/valgrind.sh || failed=1; fi ;;
    *)
      cmake --preset "$preset" >/dev/null
      cmake --build --preset "$preset"
      ctest --preset "$preset" | tee "$summary" || failed=1
      # "100% tests passed, 0 tests failed out of 28"
      if line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$summary" | tail -n 1); then
        total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
        bad=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
        passed_total=$((passed_total + total - bad))
        failed_total=$((failed_total + bad))
      fi ;;
  esac
  echo "=== ${preset}: $((SECONDS - start)) s ==="
done
echo "ctest: ${passed_total} passed, ${failed_total} failed"
exit "$failed"
