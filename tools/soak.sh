#!/usr/bin/env bash
# Soak mode: runs the timing-sensitive suites N times in a row, to find the
# flakes a single CI run lets through.
#   tools/soak.sh N [leg ...]            legs one after another
#   tools/soak.sh --parallel N [leg ...] legs side by side (each leg's output
#                                        in build/<preset>/soak/leg.log)
# Legs: linux, linux-asan, linux-tsan, windows (under Wine), and pinned:<preset>
# (pinned:linux, pinned:windows), which runs the suites on two CPUs
# (taskset -c 0,1; SOAK_CPUS=2,3 chooses others) while the other suites of
# that build run beside them on the same two CPUs. Default: linux linux-asan linux-tsan windows pinned:linux
# pinned:windows.
# The suites: the stress storm; the module's worker-thread, detection and
# progress tests; the stand-in waits with JThread and CEasyUseThread; the
# demo's plays that depend on its threads; the Microsoft-ABI host and the
# NetworkManager library's tests with the real-daemon and modem suites (the
# modem's on the machine); the VM's own checks (its time-out, a killed
# runner, the PPP link's hang-up), in the builds that have them. Prints the
# passes and failures of each suite per leg, keeps the output of every failed run in
# build/<preset>/soak/, and exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: tools/soak.sh [--parallel] N [linux|linux-asan|linux-tsan|windows|pinned:<preset> ...]" >&2
  exit 2
}

parallel=0
if [ "${1:-}" = "--parallel" ]; then
  parallel=1
  shift
fi
[ $# -ge 1 ] || usage
runs=$1
shift
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || usage
legs=("$@")
if [ "${#legs[@]}" -eq 0 ]; then
  legs=(linux linux-asan linux-tsan windows pinned:linux pinned:windows)
fi
for leg in "${legs[@]}"; do
  case "${leg#pinned:}" in
    linux | linux-asan | linux-tsan | windows) ;;
    *) echo "soak: unknown leg $leg" >&2; usage ;;
  esac
done

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# The timing-sensitive suites: name, program, its arguments.
suite_names=(stress worker_and_detection waits_and_threads)
suite_program=(stress_tests module_tests standin_tests)
suite_filter=(
  "*"
  "DetectTest.*:ProgressTest.*:ServiceTest.*:PluginTest.*:CallOrderTest.*:ConnectTest.ConnectedReportCarriesTheNameKeptAtThatMoment"
  "Event*:JThread*:EasyUseThread*:ConversionThreadTest.*:LastErrorTest.*"
)
# Suites run through ctest, where the build has them: the demo's plays whose
# order of reports depends on its threads, and the programs whose reports come
# from other threads or processes (the Microsoft-ABI host under Wine, the
# NetworkManager library against its mock on a private bus and against a real
# NetworkManager in a sandbox), and the VM's own checks.
ctest_names=(demo_plays thread_programs vm)
ctest_regex=(
  '^demo_(default_timeline|json_lines|scenario_drop_while_connected|scenario_progress_error|chosen_profile_and_devices|interactive_session)$'
  '^(msabi_host|nm_library_tests|nm_module_tests|nm_real_tests|modem_real_tests)$'
  '^(vm_runner_selftest|vm_ppp_selftest)$'
)
# What runs beside a pinned leg: every other suite of the build.
load_programs=(module_tests support_tests contract_tests fuzz_replay_tests)

# build <preset>: configures and builds it once; output in build/<preset>/soak.
build() {
  local preset=$1
  mkdir -p "build/$preset/soak"
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset"; } >"build/$preset/soak/build.log" 2>&1; then
    tail -30 "build/$preset/soak/build.log" >&2
    echo "soak: the $preset build failed" >&2
    return 1
  fi
  if [ "$preset" = windows ]; then
    # The environment's folders in the prefix (tools/wine-env.sh), which a
    # prefix made before they were lacks.
    (export WINEPREFIX="$PWD/build/windows/wineprefix" && . tools/wine-env.sh)
  fi
  if [ "$preset" = windows ] && [ ! -f build/windows/wineprefix/system.reg ]; then
    # One Wine prefix, made before any program runs.
    ctest --test-dir build/windows -R '^wine_prefix$' >"build/windows/soak/wine_prefix.log" 2>&1 || {
      echo "soak: the Wine prefix could not be made" >&2
      return 1
    }
  fi
}

# run_program <preset> <program> <filter>: one run of a test program, as ctest
# would run it.
run_program() {
  local preset=$1 program=$2 filter=$3
  if [ "$preset" = windows ]; then
    # The tests' prefix and environment (tools/wine-env.sh).
    (export WINEPREFIX="$PWD/build/windows/wineprefix" && . tools/wine-env.sh && cd build/windows/bin &&
      wine "./$program.exe" --gtest_brief=1 --gtest_filter="$filter")
  else
    (cd "build/$preset/bin" && "./$program" --gtest_brief=1 --gtest_filter="$filter")
  fi
}

# run_ctest <preset> <regex>
run_ctest() {
  ctest --test-dir "build/$1" -R "$2" -FS wine_prefix --output-on-failure --no-tests=error
}
export -f run_program run_ctest

# leg <leg>: N rounds of every suite; prints one line per suite.
leg() {
  local leg=$1 preset=${1#pinned:} pin=()
  local dir="build/$preset/soak"
  local tag=${leg//:/-}
  [[ "$leg" == pinned:* ]] && pin=(taskset -c "${SOAK_CPUS:-0,1}")

  local names=("${suite_names[@]}") ctest_have=()
  for i in "${!ctest_names[@]}"; do
    if ctest --test-dir "build/$preset" -N -R "${ctest_regex[$i]}" | grep -q 'Total Tests: [1-9]'; then
      ctest_have+=("$i")
      names+=("${ctest_names[$i]}")
    fi
  done
  declare -A passed=() failed=() seconds=()
  local name
  for name in "${names[@]}" load; do
    passed[$name]=0
    failed[$name]=0
    seconds[$name]=0
  done

  local load_pid="" stop_file="$dir/$tag.stop"
  rm -f "$stop_file" "$dir/$tag".load-*.log
  : >"$dir/$tag.load-results"
  if [ "${#pin[@]}" -gt 0 ]; then
    # The other suites, over and over on the same two CPUs, until the leg ends.
    (
      round=0
      while [ ! -e "$stop_file" ]; do
        round=$((round + 1))
        for program in "${load_programs[@]}"; do
          [ -e "$stop_file" ] && break
          if "${pin[@]}" bash -c 'run_program "$@"' _ "$preset" "$program" '*' >"$dir/$tag.load-current.log" 2>&1; then
            echo pass >>"$dir/$tag.load-results"
          else
            echo fail >>"$dir/$tag.load-results"
            mv "$dir/$tag.load-current.log" "$dir/$tag.load-$program-$round.log"
          fi
        done
      done
    ) &
    load_pid=$!
  fi

  # counted <suite> <command ...>: one run of a suite, counted and timed; a
  # failed run's output is kept.
  counted() {
    local name=$1 log="$dir/$tag.$1.current.log" start=$SECONDS
    shift
    if "${pin[@]}" "$@" >"$log" 2>&1; then
      passed[$name]=$((passed[$name] + 1))
    else
      failed[$name]=$((failed[$name] + 1))
      mv "$log" "$dir/$tag.$name-$round.log"
      echo "soak $leg: $name failed in round $round ($dir/$tag.$name-$round.log)" >&2
    fi
    seconds[$name]=$((seconds[$name] + SECONDS - start))
  }

  local round i
  for ((round = 1; round <= runs; round++)); do
    for i in "${!suite_names[@]}"; do
      counted "${suite_names[$i]}" bash -c 'run_program "$@"' _ "$preset" "${suite_program[$i]}" "${suite_filter[$i]}"
    done
    for i in "${ctest_have[@]}"; do
      counted "${ctest_names[$i]}" bash -c 'run_ctest "$@"' _ "$preset" "${ctest_regex[$i]}"
    done
  done

  if [ -n "$load_pid" ]; then
    touch "$stop_file"
    wait "$load_pid" || true
    rm -f "$stop_file"
    passed[load]=$(grep -c '^pass$' "$dir/$tag.load-results" || true)
    failed[load]=$(grep -c '^fail$' "$dir/$tag.load-results" || true)
    names+=(load)
  fi

  local bad=0
  for name in "${names[@]}"; do
    local total=$((passed[$name] + failed[$name]))
    printf 'soak %-16s %-22s %4d passed, %d failed' "$leg" "$name" "${passed[$name]}" "${failed[$name]}"
    if [ "$name" != load ] && [ "$total" -gt 0 ]; then
      printf ' (%d s in all)' "${seconds[$name]}"
    fi
    printf '\n'
    [ "${failed[$name]}" -eq 0 ] || bad=1
  done
  return "$bad"
}

# The suites that need root: sudo asked once, before the builds
# (tools/sudo-once.sh).
. tools/sudo-once.sh
trap sudo_once_end EXIT
needs_root=0
for l in "${legs[@]}"; do
  case "${l#pinned:}" in linux | linux-asan | linux-tsan) needs_root=1 ;; esac
done
sudo_once soak "$needs_root"

# Each build once, before any leg runs.
declare -A built=()
for l in "${legs[@]}"; do
  p=${l#pinned:}
  if [ -z "${built[$p]:-}" ]; then
    build "$p" || exit 1
    built[$p]=1
  fi
done

status=0
if [ "$parallel" -eq 1 ]; then
  pids=()
  for l in "${legs[@]}"; do
    mkdir -p "build/${l#pinned:}/soak"
    leg "$l" >"build/${l#pinned:}/soak/${l//:/-}.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!legs[@]}"; do
    wait "${pids[$i]}" || status=1
    l=${legs[$i]}
    cat "build/${l#pinned:}/soak/${l//:/-}.log"
  done
else
  for l in "${legs[@]}"; do
    leg "$l" || status=1
  done
fi
exit "$status"
