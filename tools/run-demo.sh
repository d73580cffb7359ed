#!/usr/bin/env bash
# Builds the demo host and the module (the linux preset) and runs the demo;
# every argument goes to the demo:
#   tools/run-demo.sh                      the default timeline
#   tools/run-demo.sh --scenario refused-38
#   tools/run-demo.sh --json | jq .
#   tools/run-demo.sh --interactive
#   tools/run-demo.sh --help
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
# The build's own output goes to standard error, so that standard output
# carries the demo's timeline alone (for --json and pipes).
cmake --preset linux >&2
cmake --build --preset linux --target dialbridge-demo Dialbridge >&2
exec build/linux/bin/dialbridge-demo "$@"
