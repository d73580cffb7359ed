#!/usr/bin/env bash
# The project's test command: installs what it needs, then builds and tests
# every target: Linux, Linux with ASan+UBSan, Linux with TSan, and the 32-bit
# Windows DLL under Wine; then the short fuzz runs and Valgrind.
#   tools/test.sh            all of it
#   tools/test.sh linux ...  only the named presets
#   tools/test.sh --soak N [leg ...]   the timing-sensitive suites N times
#                                      in a row (tools/soak.sh)
# A step that cannot run (a missing script, one without its run bit, a preset
# that does not configure or build) fails the command like a failed test.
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

bash tools/install-deps.sh

presets=("$@")
if [ "${#presets[@]}" -eq 0 ]; then
  presets=(linux linux-asan linux-tsan windows fuzz valgrind)
fi

# Wine writes nothing into the home (tools/wine-env.sh).
. tools/wine-env.sh
# The suites that need root: sudo asked once, up front (tools/sudo-once.sh).
. tools/sudo-once.sh
needs_root=0
for preset in "${presets[@]}"; do
  case "$preset" in linux | linux-asan | linux-tsan | valgrind) needs_root=1 ;; esac
done
sudo_once test "$needs_root"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

failed=0
passed_total=0
failed_total=0
broken_steps=()
summary=$(mktemp)
trap 'rm -f "$summary"; sudo_once_end' EXIT

# broken <step> <why>: a step that could not run at all.
broken() {
  echo "error: step $1 cannot run: $2" >&2
  broken_steps+=("$1")
  failed=1
}

# script_step <step> <script>: runs a step's own script, which must exist
# and carry its run bit.
script_step() {
  local step=$1 script=$2
  if [ ! -f "$script" ]; then
    broken "$step" "$script is missing"
  elif [ ! -x "$script" ]; then
    broken "$step" "$script lacks its run bit (chmod +x $script)"
  elif ! "$script"; then
    echo "error: step $step failed" >&2
    failed=1
  fi
}

for preset in "${presets[@]}"; do
  start=$SECONDS
  echo "=== ${preset} ==="
  case "$preset" in
    fuzz) script_step fuzz tools/fuzz.sh ;;
    valgrind) script_step valgrind tools/valgrind.sh ;;
    *)
      if ! cmake --preset "$preset" >/dev/null; then
        broken "$preset" "the preset does not configure"
      elif ! cmake --build --preset "$preset"; then
        broken "$preset" "the build failed"
      else
        ctest --preset "$preset" | tee "$summary" || failed=1
        # "100% tests passed, 0 tests failed out of 28"
        if line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$summary" | tail -n 1); then
          total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
          bad=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
          passed_total=$((passed_total + total - bad))
          failed_total=$((failed_total + bad))
        else
          broken "$preset" "ctest printed no summary"
        fi
      fi ;;
  esac
  echo "=== ${preset}: $((SECONDS - start)) s ==="
done
if [ "${#broken_steps[@]}" -gt 0 ]; then
  echo "steps that could not run: ${broken_steps[*]}" >&2
fi
echo "ctest: ${passed_total} passed, ${failed_total} failed"
exit "$failed"
