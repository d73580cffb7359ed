#!/usr/bin/env bash
# The project's test command: installs what it needs, then builds and tests
# every target: Linux, Linux with ASan+UBSan, Linux with TSan, and the 32-bit
# Windows DLL under Wine; then the short fuzz runs and Valgrind.
#   tools/test.sh            all of it
#   tools/test.sh linux ...  only the named legs
#   tools/test.sh --soak N [leg ...]   the timing-sensitive suites N times
#                                      in a row (tools/soak.sh)
# Every leg is counted: a ctest leg by its tests, fuzz by its targets,
# Valgrind by its test programs; a step that cannot run (the package step
# failing, a missing script, one without its run bit, a preset that does not
# configure or build, a leg that ends without its count) counts as one
# failure. The last two lines name what failed and give the whole count,
#   failed: linux: module_tests; valgrind: nm_real_tests
#   total: 250 passed, 2 failed
# and the exit status is 1 when anything failed, else 0.
# Run it as yourself: it asks sudo for the package step and, once up front,
# for the suites that need root (tools/as-root.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

# Under sudo the builds would leave build/ to root. CI runs as root with
# CI=true, and a real root login has no SUDO_USER: both go on.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "${CI:-}" != "true" ]; then
  echo "test: run it as $SUDO_USER, without sudo: it uses sudo itself for the package step and the suites" \
    "that need root, and a build made as root would leave build/ to root" >&2
  exit 2
fi

if [ "${1:-}" = "--soak" ]; then
  shift
  exec bash tools/soak.sh "$@"
fi

presets=("$@")
if [ "${#presets[@]}" -eq 0 ]; then
  presets=(linux linux-asan linux-tsan windows fuzz valgrind)
fi

# The suites that need root: sudo asked once, up front (tools/sudo-once.sh).
. tools/sudo-once.sh
passed_total=0
failed_total=0
failures=()
logs=$(mktemp -d)
trap 'rm -rf "$logs"; sudo_once_end' EXIT

# broken <step> <why>: a step that could not run at all, one failure.
broken() {
  echo "error: step $1 cannot run: $2" >&2
  failures+=("$1 ($2)")
  failed_total=$((failed_total + 1))
}

# counted <leg> <passed> <failed> <names of the failed>
counted() {
  passed_total=$((passed_total + $2))
  failed_total=$((failed_total + $3))
  if [ "$3" -gt 0 ]; then
    failures+=("$1: ${4:-(unnamed)}")
  fi
}

if ! bash tools/install-deps.sh; then
  broken packages "tools/install-deps.sh failed"
fi

# The legs whose suites need root: sudo asked once, before any of them.
needs_root=0
for preset in "${presets[@]}"; do
  case "$preset" in linux | linux-asan | linux-tsan | valgrind) needs_root=1 ;; esac
done
sudo_once test "$needs_root"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# ctest_leg <preset>: configures, builds and runs the preset's tests; counts
# ctest's summary ("96% tests passed, 2 tests failed out of 50") and names
# the tests of its list "The following tests FAILED:".
ctest_leg() {
  local preset=$1 log="$logs/$1.log" status=0
  if ! cmake --preset "$preset" >/dev/null; then
    broken "$preset" "the preset does not configure"
    return
  fi
  if ! cmake --build --preset "$preset"; then
    broken "$preset" "the build failed"
    return
  fi
  ctest --preset "$preset" 2>&1 | tee "$log" || status=$?
  local line total bad names
  if ! line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1); then
    broken "$preset" "ctest printed no summary (exit $status)"
    return
  fi
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
  # (the list after the summary, not a failed test's own output before it)
  names=$(tac "$log" | sed -n '1,/tests failed out of/p' | tac | sed -n '/^The following tests FAILED:/,$p' |
    sed -n -E 's/^[[:space:]]+[0-9]+ - (.*) \([^)]*\).*$/\1/p' | paste -sd ' ' -)
  counted "$preset" "$((total - bad))" "$bad" "$names"
  if [ "$status" -ne 0 ] && [ "$bad" -eq 0 ]; then
    broken "$preset" "ctest failed (exit $status) with no test failed"
  fi
}

# script_leg <leg> <script>: runs the leg's own script, which must exist and
# carry its run bit, and ends with its count: "<leg>: N passed, N failed",
# after "<leg> failed: NAME ..." when any failed.
script_leg() {
  local leg=$1 script=$2 log="$logs/$1.log" status=0
  if [ ! -f "$script" ]; then
    broken "$leg" "$script is missing"
    return
  elif [ ! -x "$script" ]; then
    broken "$leg" "$script lacks its run bit (chmod +x $script)"
    return
  fi
  "$script" 2>&1 | tee "$log" || status=$?
  local line good bad names
  if ! line=$(grep -E "^$leg: [0-9]+ passed, [0-9]+ failed$" "$log" | tail -n 1); then
    broken "$leg" "$script ended (exit $status) without its count"
    return
  fi
  good=$(sed -E 's/.*: ([0-9]+) passed.*/\1/' <<<"$line")
  bad=$(sed -E 's/.*passed, ([0-9]+) failed$/\1/' <<<"$line")
  names=$(sed -n "s/^$leg failed: //p" "$log" | tail -n 1)
  counted "$leg" "$good" "$bad" "$names"
  if [ "$status" -ne 0 ] && [ "$bad" -eq 0 ]; then
    broken "$leg" "$script failed (exit $status) with no failure counted"
  fi
}

for preset in "${presets[@]}"; do
  start=$SECONDS
  echo "=== ${preset} ==="
  case "$preset" in
    fuzz) script_leg fuzz tools/fuzz.sh ;;
    valgrind) script_leg valgrind tools/valgrind.sh ;;
    *) ctest_leg "$preset" ;;
  esac
  echo "=== ${preset}: $((SECONDS - start)) s ==="
done

if [ "$failed_total" -gt 0 ]; then
  printf -v joined '%s; ' "${failures[@]}"
  echo "failed: ${joined%; }"
else
  echo "failed: none (${presets[*]})"
fi
echo "total: ${passed_total} passed, ${failed_total} failed"
exit $((failed_total > 0))
