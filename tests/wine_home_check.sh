#!/usr/bin/env bash
# Wine runs of the project leave nothing in the user's home or temporary
# folder, from a fresh prefix on:
#   wine_home_check.sh WORK REPO ENV_FILE BIN PROGRAM.exe [ARGS ...]
# The runs have a home of their own under WORK (no XDG folders elsewhere)
# with a font folder in it (~/.local/share/fonts: fontconfig then writes a
# cache, as it does wherever the system's cache does not serve), and a
# temporary folder of their own in place of the user's (TMPDIR), so that
# other Wine runs on the machine do not count:
# - a Wine test run: in the environment CMake gives every Windows test
#   (ENV_FILE, one NAME=VALUE a line, for a fresh prefix in WORK), the prefix
#   made as the tests' first step makes it ($WINE_MAKE_PREFIX), then PROGRAM
#   from the folder BIN;
# - the Windows demo: REPO's tools/run-demo.sh --windows, from a copy of the
#   scripts with stand-ins for cmake and the package step and BIN as its
#   build's programs; it makes its own fresh prefix.
# After each, the home holds its font folder alone, the temporary folder
# nothing, and the system's font cache folder (which root could write to) no
# cache of that font folder.
set -euo pipefail
work=$1
repo=$2
env_file=$3
bin=$4
shift 4
rm -rf "$work"
prefixes=("$work/prefix-tests" "$work/repo/build/windows/wineprefix")
cleanup() {
  local prefix
  for prefix in "${prefixes[@]}"; do
    if [ -d "$prefix" ]; then
      WINEPREFIX="$prefix" TMPDIR="$work/tmp" wineserver -k 2>/dev/null || true
      [ ! -d "$prefix/tmp" ] || WINEPREFIX="$prefix" TMPDIR="$prefix/tmp" wineserver -k 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home/.local/share/fonts" "$work/tmp"
font=$(find /usr/share/fonts -name '*.ttf' -print -quit 2>/dev/null || true)
if [ -z "$font" ]; then
  echo "this test needs a TrueType font in /usr/share/fonts (fontconfig, which Wine needs, pulls one in: fonts-dejavu-core or another)"
  exit 1
fi
ln -s "$font" "$work/home/.local/share/fonts/"
home_before=$(cd "$work/home" && find . -mindepth 1 | sort)
failed=0

# after <run>: the home and the temporary folder as they should be.
after() {
  local home tmp
  home=$(cd "$work/home" && find . -mindepth 1 | sort)
  tmp=$(cd "$work/tmp" && find . -mindepth 1 | sort)
  if [ "$home" != "$home_before" ]; then
    echo "FAIL: $1 wrote into the home:"
    diff <(echo "$home_before") <(echo "$home") | sed -n 's/^> /  /p' || true
    failed=1
  fi
  if [ -n "$tmp" ]; then
    echo "FAIL: $1 left in the temporary folder:"
    echo "$tmp" | sed 's/^/  /'
    failed=1
  fi
  # fontconfig names a folder's cache by the MD5 of its path.
  local hash cache
  hash=$(printf '%s' "$work/home/.local/share/fonts" | md5sum | cut -d ' ' -f 1)
  for cache in /var/cache/fontconfig/"$hash"-*; do
    if [ -e "$cache" ]; then
      echo "FAIL: $1 wrote into the system's font cache: $cache"
      rm -f "$cache" || true
      failed=1
    fi
  done
}
outer=(env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$work/home" TMPDIR="$work/tmp")

# A Wine test run.
mapfile -t test_env <"$env_file"
if ! printf '%s\n' "${test_env[@]}" | grep -qx "WINEPREFIX=${prefixes[0]}"; then
  echo "FAIL: $env_file is not for the prefix ${prefixes[0]}:"
  printf '  %s\n' "${test_env[@]}"
  exit 1
fi
# (two processes, as the tests' first step and a test are)
# shellcheck disable=SC2016
if ! "${outer[@]}" "${test_env[@]}" sh -c "$WINE_MAKE_PREFIX" >"$work/out" 2>&1 ||
  ! "${outer[@]}" "${test_env[@]}" sh -c 'cd "$0" && wine "$@" && wineserver -w' "$bin" "$@" >>"$work/out" 2>&1; then
  echo "FAIL: the Wine test run failed:"
  cat "$work/out"
  exit 1
fi
after "a Wine test run"

# The Windows demo, through its script.
mkdir -p "$work/repo/tools" "$work/repo/build/windows" "$work/fake"
cp "$repo/tools/run-demo.sh" "$repo/tools/wine-env.sh" "$work/repo/tools/"
printf '#!/bin/sh\nexit 0\n' >"$work/repo/tools/install-deps.sh"
printf '#!/bin/sh\nexit 0\n' >"$work/fake/cmake"
chmod 0755 "$work/repo/tools/install-deps.sh" "$work/fake/cmake"
ln -s "$bin" "$work/repo/build/windows/bin"
if ! "${outer[@]}" PATH="$work/fake:$PATH" bash "$work/repo/tools/run-demo.sh" --windows --scenario refused-38 \
  >"$work/out" 2>&1 || ! grep -q 'exit status 0' "$work/out"; then
  echo "FAIL: tools/run-demo.sh --windows failed:"
  cat "$work/out"
  exit 1
fi
after "tools/run-demo.sh --windows"

[ "$failed" -eq 0 ] && echo "the home and the temporary folder are untouched"
exit "$failed"
