#!/usr/bin/env bash
# Builds and runs the benchmarks with a fixed set of options and prints a
# compact table (name, time, ratio to the bare figure it is compared with).
#   tools/bench.sh            Linux benchmarks, then the Windows OnDestroy probe under Wine
#   tools/bench.sh linux      only the Linux benchmarks (preset "bench")
#   tools/bench.sh windows    only the Windows probe (preset "bench-windows")
# Environment: DIALBRIDGE_BUILD_ROOT (default build) holds the builds;
# BENCH_FILTER narrows the Linux benchmarks (a Google Benchmark regex);
# PROBE_SAMPLES (default 300) sets the probe's samples; MSHOST_RUNS (default
# 20) the runs of the Microsoft-ABI test host.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

root="${DIALBRIDGE_BUILD_ROOT:-build}"
parts=("$@")
if [ "${#parts[@]}" -eq 0 ]; then
  parts=(linux windows)
fi

echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(uname -sr)"
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"

for part in "${parts[@]}"; do
  case "$part" in
    linux)
      build="$root/bench"
      cmake --preset bench -B "$build" >/dev/null
      cmake --build "$build" --target dialbridge_bench dialbridge_bench_nm bench_table ondestroy_probe \
        >"$build/bench-build.log" 2>&1 || { tail -30 "$build/bench-build.log" >&2; exit 1; }
      echo "=== Linux (preset bench) ==="
      # The module and the simulator, then the NetworkManager library's rows
      # over the tests' mock on a private bus (tables side by side).
      for program in dialbridge_bench dialbridge_bench_nm; do
        "$build/bin/$program" --benchmark_min_time=0.3 --benchmark_repetitions=1 \
          --benchmark_filter="${BENCH_FILTER:-.}" \
          --benchmark_out="$build/$program-results.json" --benchmark_out_format=json >"$build/$program-console.log" 2>&1 \
          || { tail -20 "$build/$program-console.log" >&2; exit 1; }
      done
      "$build/bin/bench_table" "$build/dialbridge_bench-results.json" "$build/dialbridge_bench_nm-results.json"
      ;;
    windows)
      build="$root/bench-windows"
      cmake --preset bench-windows -B "$build" >/dev/null
      cmake --build "$build" --target ondestroy_probe >"$build/bench-build.log" 2>&1 \
        || { tail -30 "$build/bench-build.log" >&2; exit 1; }
      echo "=== Windows i686 under Wine (preset bench-windows) ==="
      prefix="${WINEPREFIX:-$(cd "$build" && pwd)/wineprefix}"
      # Nothing of the run in the home or /tmp (tools/wine-env.sh).
      (export WINEPREFIX="$prefix" && . tools/wine-env.sh && wine "$build/bin/ondestroy_probe.exe" "${PROBE_SAMPLES:-300}")
      # The Microsoft-ABI DLL, through its test host of the windows preset
      # (built by `tools/test.sh windows`), which times one shutdown per run.
      msvc="$root/windows/bin/msvc"
      if [ -x "$msvc/dialbridge-mshost.exe" ] && [ -f "$msvc/Dialbridge.dll" ]; then
        runs="${MSHOST_RUNS:-20}"
        msvc_prefix="$(cd "$root/windows" && pwd)/wineprefix"
        echo "=== Microsoft-ABI Dialbridge.dll under Wine, its test host, $runs runs (preset windows) ==="
        times=$(for _ in $(seq "$runs"); do
          (export WINEPREFIX="$msvc_prefix" && . tools/wine-env.sh && cd "$msvc" && wine ./dialbridge-mshost.exe Dialbridge.dll) | sed -n 's/^mshost: shutdown took .*(OnDestroy \([0-9.]*\) us.*/\1/p'
        done | sort -n)
        count=$(echo "$times" | grep -c . || true)
        if [ "$count" -gt 0 ]; then
          echo "OnDestroy, detection thread waiting: p50 $(echo "$times" | sed -n "$(((count + 1) / 2))p") us," \
            "max $(echo "$times" | tail -1) us ($count runs)"
        else
          echo "no shutdown time read from dialbridge-mshost.exe" >&2
        fi
      else
        echo "(no Microsoft-ABI test host in $msvc: run tools/test.sh windows first)"
      fi
      ;;
    *)
      echo "bench: unknown part '$part' (linux, windows)" >&2
      exit 2
      ;;
  esac
done
