#!/bin/sh
# Wine runs as the Windows tests make them leave the user's home alone:
#   wine_home_check.sh WORK PROGRAM.exe [ARGS ...]
# Twice, with a home of its own under WORK (and no XDG folders elsewhere):
# once in this test's environment (the one every Windows test gets), once
# in the scripts' (tools/wine-env.sh, $WINE_ENV_SCRIPT). Each time a fresh
# prefix is made, as the first test run makes one, and PROGRAM runs in it.
# Then the home must hold nothing.
set -eu
work=$1
shift
rm -rf "$work"
mkdir -p "$work/home"
cleanup() {
  for prefix in "$work"/prefix-*; do
    [ -d "$prefix" ] && WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# run <name>: a fresh prefix, then the program, with the home under WORK.
run() {
  prefix="$work/prefix-$1"
  shift
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$work/home" WINEPREFIX="$prefix" \
    sh -c 'wineboot --init && wineserver -w && wine "$@" && wineserver -w' wine-run "$@" >"$work/out" 2>&1 || {
    echo "the Wine run failed:"; cat "$work/out"; exit 1
  }
}

run tests "$@"
(
  . "$WINE_ENV_SCRIPT"
  run scripts "$@"
)
left=$(cd "$work/home" && find . -mindepth 1 | sort)
if [ -n "$left" ]; then
  echo "Wine wrote into the home:"
  echo "$left"
  exit 1
fi
echo "the home is untouched"
