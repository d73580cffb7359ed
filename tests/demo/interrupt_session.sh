#!/usr/bin/env bash
# An interactive session ended by a signal while its input is still open:
#   interrupt_session.sh DEMO INT|TERM
# Connects, waits for the connected report, sends the signal to the demo
# (by its process id) and checks that the plug-in was shut down in order and
# the demo ended with 130. That OnDestroy reached the module is seen from
# what only the module does there: it ends its worker thread (the thread that
# registered the library's event), which the demo finds gone, or still
# running, once OnDestroy has returned and before Release.
set -euo pipefail
demo=$1
signal=$2
folder=$(mktemp -d "${TMPDIR:-/tmp}/dialbridge-interrupt-$$-XXXXXX")
demo_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  if [ -n "$demo_pid" ] && kill -0 "$demo_pid" 2>/dev/null; then kill -KILL "$demo_pid" 2>/dev/null || true; fi
  rm -rf "$folder"
}
trap cleanup EXIT

mkfifo "$folder/input"
set -m  # job control: the demo does not start with SIGINT ignored, as it would in the background
"$demo" --interactive <"$folder/input" >"$folder/out" 2>"$folder/err" &
demo_pid=$!
exec 3>"$folder/input"  # held open: the input does not end
echo connect >&3
for _ in $(seq 1 600); do
  grep -q ': 1 connected' "$folder/out" && break
  sleep 0.05
done
grep -q ': 1 connected' "$folder/out" || { echo "no connected report"; cat "$folder/out" "$folder/err"; exit 1; }
kill -s "$signal" "$demo_pid"
status=0
wait "$demo_pid" || status=$?
demo_pid=""

fail() { echo "$1"; echo "--- output:"; cat "$folder/out" "$folder/err"; exit 1; }
[ "$status" -eq 130 ] || fail "exit status $status, expected 130"
# In this order, each once.
expected=("worker +libcall +NdisConnectionNotification" "command +SIG$signal: quit" "call +OnDestroy\(\)"
  "return +OnDestroy" "thread +the module's worker thread .* has ended$" "call +Release\(\)"
  "return +Release" "unload +module unloaded" "done +exit status 130")
line=0
for pattern in "${expected[@]}"; do
  found=$(tail -n +"$((line + 1))" "$folder/out" | grep -n -m1 -E "$pattern" | cut -d: -f1) ||
    fail "no \"$pattern\" after line $line"
  line=$((line + found))
done
echo "SIG$signal: shut down in order, exit status 130"
