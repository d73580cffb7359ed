#!/usr/bin/env bash
# tools/run-demo.sh run from another folder takes the paths of --svg,
# --module and --library from that folder, not from the repository:
#   run_demo_paths.sh REPO SCRATCH
set -euo pipefail
repo=$1
scratch=$2
tag="run-demo-paths-$$"
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"; rm -f "$repo/$tag.svg"' EXIT
cd "$scratch"
failed=0
fail() { echo "FAIL: $1"; echo "--- output:"; cat "$scratch/out"; failed=1; }

# run <exit status> <text the output must hold> ARGS...
run() {
  local want=$1 text=$2 status=0
  shift 2
  "$repo/tools/run-demo.sh" "$@" >"$scratch/out" 2>&1 </dev/null || status=$?
  [ "$status" -eq "$want" ] || fail "run-demo.sh $*: exit status $status, expected $want"
  grep -qF -- "$text" "$scratch/out" || fail "run-demo.sh $*: the output does not name $text"
}

run 0 "done     exit status 0" --scenario no-profile --svg "$tag.svg"
[ -s "$scratch/$tag.svg" ] || fail "--svg $tag.svg: no picture in the folder run-demo.sh was run in"
[ ! -e "$repo/$tag.svg" ] || fail "--svg $tag.svg: the picture went into the repository"
mkdir -p sub
run 0 "done     exit status 0" --scenario no-profile "--svg=sub/$tag.svg"
[ -s "$scratch/sub/$tag.svg" ] || fail "--svg=sub/$tag.svg: no picture in sub/ of the caller's folder"
run 3 "$scratch/missing/libDialbridge.so" --module missing/libDialbridge.so
run 3 "$scratch/missing/libNDISAPI.so" --interactive --library missing/libNDISAPI.so
[ "$failed" -eq 0 ] && echo "paths taken from the caller's folder"
exit "$failed"
