#!/usr/bin/env bash
# Builds the module and the demo host and runs the demo; every argument but
# --windows goes to the demo:
#   tools/run-demo.sh                      the default timeline
#   tools/run-demo.sh --scenario refused-38
#   tools/run-demo.sh --json | jq .
#   tools/run-demo.sh --svg timeline.svg
#   tools/run-demo.sh --interactive
#   tools/run-demo.sh --help
#   tools/run-demo.sh --windows [ARGS]     the 32-bit Windows demo and DLL
#                                          under Wine, in the build's own
#                                          Wine prefix
# Run it as yourself: it asks sudo for the package step alone. Paths given
# to --svg, --module and --library are taken from the folder it is run in.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ]; then
  echo "run-demo: run it as $SUDO_USER, without sudo: it uses sudo for the package step alone," \
    "and a build made as root would leave build/ to root" >&2
  exit 2
fi

windows=0
if [ "${1:-}" = "--windows" ]; then
  windows=1
  shift
fi

# from_caller PATH: PATH as the caller meant it, now that the script runs in
# the repository.
from_caller() {
  case "$1" in
    /* | "") printf '%s' "$1" ;;
    *) printf '%s/%s' "$caller" "$1" ;;
  esac
}
args=()
path_next=0
for arg in "$@"; do
  if [ "$path_next" -eq 1 ]; then
    arg=$(from_caller "$arg")
    path_next=0
  else
    case "$arg" in
      --svg | --module | --library) path_next=1 ;;
      --svg=* | --module=* | --library=*) arg="${arg%%=*}=$(from_caller "${arg#*=}")" ;;
    esac
  fi
  args+=("$arg")
done
set -- "${args[@]}"

# The build's own output goes to standard error, so that standard output
# carries the demo's timeline alone (for --json and pipes).
if [ "$windows" -eq 0 ]; then
  bash tools/install-deps.sh demo
  cmake --preset demo >&2
  cmake --build --preset demo --target dialbridge-demo Dialbridge >&2
  exec build/demo/bin/dialbridge-demo "$@"
fi

bash tools/install-deps.sh all
cmake --preset windows >&2
cmake --build --preset windows --target dialbridge-demo Dialbridge >&2
# The tests' prefix; nothing of the run in the home or /tmp (tools/wine-env.sh).
export WINEPREFIX="$PWD/build/windows/wineprefix"
. tools/wine-env.sh
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "run-demo: making the Wine prefix $WINEPREFIX (once)" >&2
  wineboot --init >&2 2>/dev/null
  wineserver -w
fi
exec wine build/windows/bin/dialbridge-demo.exe "$@"
