#!/usr/bin/env bash
# Checks run-in-vm.sh itself, each run in a temporary folder of its own (the
# runner's TMPDIR): a runner killed with SIGKILL takes its VM with it and the
# next run removes its folder; SIGTERM stops the VM and removes the folder at
# once; the command's exit status, stdout and stderr apart, the environment,
# the working folder and a read-write share; a checkout in /tmp seen in the VM;
# a plain failure on a time-out and on usage errors; and no VM or run folder
# is left after any of these.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
runner=$here/run-in-vm.sh
# The folders of earlier runs of this test that were killed (a run takes
# well under a minute).
find "${TMPDIR:-/tmp}" -maxdepth 1 -name 'dialbridge-vm-selftest.*' -mmin +30 -exec rm -rf {} + 2>/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/dialbridge-vm-selftest.XXXXXX")
# The initramfs cache stays where the caller's runs keep it.
export DIALBRIDGE_VM_CACHE=${DIALBRIDGE_VM_CACHE:-${TMPDIR:-/tmp}/dialbridge-vm-cache}
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR" "$work/share"
failures=0
bg_pid=

cleanup() {
  [ -n "$bg_pid" ] && kill -KILL "$bg_pid" 2>/dev/null
  # VMs of these runs only, found by their run folder.
  for pid in $(vm_pids); do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

vm_pids() {
  pgrep -f -- "-name dialbridge-vm .*$TMPDIR/dialbridge-vm-run\." || true
}
no_vm() {
  [ -z "$(vm_pids)" ]
}
check() {
  if eval "$2"; then
    echo "ok: $1"
  else
    echo "FAILED: $1" >&2
    failures=$((failures + 1))
  fi
}
# run_dirs: the run folders present in this test's TMPDIR.
run_dirs() {
  find "$TMPDIR" -maxdepth 1 -name 'dialbridge-vm-run.*' | wc -l
}
wait_until() {
  local tries=$(($1 * 10))
  shift
  while ! eval "$1"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# 1. A runner killed with SIGKILL while its command runs: its VM ends, its
#    folder stays until the next run.
"$runner" --share "$work/share" -- sh -c "touch '$work/share/started'; exec sleep 600" \
  >"$work/killed.out" 2>"$work/killed.err" &
bg_pid=$!
if wait_until 120 "[ -e '$work/share/started' ]"; then
  check "the VM of the runner to be killed is running" '[ -n "$(vm_pids)" ]'
  kill -KILL "$bg_pid"
  wait "$bg_pid" 2>/dev/null
  bg_pid=
  check "the VM ends within 10 s of the runner's SIGKILL" 'wait_until 10 no_vm'
  check "the killed run's folder is still there for the next run to remove" '[ "$(run_dirs)" -eq 1 ]'
else
  echo "FAILED: the command of the run to be killed never started" >&2
  cat "$work/killed.err" >&2
  failures=$((failures + 1))
fi

# 2. A runner stopped with SIGTERM stops its VM and removes its folder (and
#    the killed run's) before it ends.
rm -f "$work/share/started"
"$runner" --share "$work/share" -- sh -c "touch '$work/share/started'; exec sleep 600" \
  >"$work/term.out" 2>"$work/term.err" &
bg_pid=$!
if wait_until 120 "[ -e '$work/share/started' ]"; then
  kill -TERM "$bg_pid"
  status=0
  wait "$bg_pid" || status=$?
  bg_pid=
  check "SIGTERM ends the runner with 125 and says so" '[ "$status" -eq 125 ] && grep -q "stopped by a signal" "$work/term.err"'
  check "its VM is gone when it has ended" no_vm
  check "its folder and the killed run's are gone" '[ "$(run_dirs)" -eq 0 ]'
else
  echo "FAILED: the command of the run to be stopped never started" >&2
  cat "$work/term.err" >&2
  failures=$((failures + 1))
fi

# 3. Exit status, output, environment, working folder, a share.
export DIALBRIDGE_SELFTEST_TEXT="two words, 'quoted' \$and \"more\""
export DIALBRIDGE_SELFTEST_UNSHARED=not-passed
mkdir -p "$work/share/cwd"
status=0
(cd "$work/share/cwd" && "$runner" --share "$work/share" --env DIALBRIDGE_SELFTEST_TEXT -- \
  sh -c 'echo out; echo err >&2; pwd; printf "%s\n" "$DIALBRIDGE_SELFTEST_TEXT" "unshared=${DIALBRIDGE_SELFTEST_UNSHARED:-}" "$PATH"
         echo written >shared-file; seq 1 100000; exit 7' _ignored) >"$work/status.out" 2>"$work/status.err" || status=$?
check "the command's exit status 7 comes back" '[ "$status" -eq 7 ]'
check "stdout carries the command's stdout and not its stderr" \
  '[ "$(head -n 1 "$work/status.out")" = out ] && ! grep -qx err "$work/status.out"'
check "stderr carries the command's stderr and not its stdout" \
  'grep -qx err "$work/status.err" && ! grep -qx out "$work/status.err"'
check "the command runs in the caller's working folder" 'sed -n 2p "$work/status.out" | grep -qx "$work/share/cwd"'
check "an --env variable arrives unchanged" 'sed -n 3p "$work/status.out" | grep -qxF "$DIALBRIDGE_SELFTEST_TEXT"'
check "a variable not named with --env does not" 'sed -n 4p "$work/status.out" | grep -qx "unshared="'
check "the caller's PATH arrives" 'sed -n 5p "$work/status.out" | grep -qxF "$PATH"'
check "all of a long output arrives, up to its last line" \
  '[ "$(tail -n +6 "$work/status.out" | md5sum)" = "$(seq 1 100000 | md5sum)" ]'
check "a file written in the share is on the machine" '[ "$(cat "$work/share/cwd/shared-file" 2>/dev/null)" = written ]'
check "the runner says which accelerator it uses" 'grep -qE "^run-in-vm: kernel .*, (KVM|software emulation)" "$work/status.err"'
check "that run removed its folder" '[ "$(run_dirs)" -eq 0 ]'

# 4. A checkout in /tmp (a fresh clone) is seen in the VM, read-only, by a
#    runner of its own.
clone=$work/clone
mkdir -p "$clone/tests"
cp -r "$here" "$clone/tests/vm"
status=0
(cd "$clone" && tests/vm/run-in-vm.sh -- sh -c 'cat tests/vm/run-in-vm.sh >/dev/null && echo seen
  touch written 2>/dev/null || echo read-only') >"$work/clone.out" 2>"$work/clone.err" || status=$?
check "a checkout in /tmp is seen, read-only, in the VM of its own runner" \
  '[ "$status" -eq 0 ] && [ "$(cat "$work/clone.out")" = "$(printf "seen\nread-only")" ]'

# 5. A time-out fails plainly and stops the VM.
start=$SECONDS
status=0
"$runner" --timeout 8 -- sleep 600 >"$work/timeout.out" 2>"$work/timeout.err" || status=$?
elapsed=$((SECONDS - start))
check "a time-out gives exit status 124" '[ "$status" -eq 124 ]'
check "a time-out says so" 'grep -q "timed out after 8 s" "$work/timeout.err"'
check "a time-out ends the run within 15 s of it" '[ "$elapsed" -lt 23 ]'

# 6. Usage errors fail before any VM starts.
status=0
"$runner" --share "$work/no-such-folder" -- true 2>"$work/usage.err" || status=$?
check "a missing share fails plainly" '[ "$status" -eq 125 ] && grep -q "no-such-folder: no such folder" "$work/usage.err"'
status=0
(cd "$TMPDIR" && "$runner" -- true) 2>"$work/usage.err" || status=$?
check "a working folder the VM's tmpfs would hide fails plainly" \
  '[ "$status" -eq 125 ] && grep -q "which the VM covers with an empty tmpfs" "$work/usage.err"'

check "no VM of these runs is left" no_vm
check "no run folder is left" '[ "$(run_dirs)" -eq 0 ]'
if [ "$failures" -ne 0 ]; then
  echo "runner-selftest: $failures checks failed" >&2
  exit 1
fi
echo "runner-selftest: all checks passed"
