#!/usr/bin/env bash
# How tools/test.sh and tools/as-root.sh deal with root and sudo, with
# stand-ins for sudo, cmake and the package step (tests/tools/standins.sh:
# nothing is installed, built or run as root):
#   root_steps.sh REPO SCRATCH
# - test.sh under sudo (root with SUDO_USER) is refused before it does
#   anything, the package step included; with CI=true, or as a real root
#   login, it goes on;
# - test.sh asks sudo for the password once ("sudo -v") before the first
#   build of a leg whose suites need root (linux, linux-asan, linux-tsan,
#   valgrind), none for the others (windows, fuzz), as soak.sh does before
#   its builds, and says plainly what fails without sudo;
# - as-root.sh runs the command through "sudo -n", or says what the command
#   needs when there is no sudo or sudo wants a password.
# The root cases run as uid 0 (as root, or in a user namespace that maps the
# caller to it: unshare -r); the others as an ordinary user (the caller, or
# nobody when the caller is root).
set -euo pipefail
repo=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/tmp"
trap 'rm -rf "$scratch"' EXIT
chmod 0777 "$scratch"
# A temporary folder of its own, which the ordinary user can write to
# whatever the caller's TMPDIR is.
chmod 1777 "$scratch/tmp"
export TMPDIR=$scratch/tmp
failed=0
fail() { echo "FAIL: $1"; echo "--- output:"; cat "$scratch/out" 2>/dev/null || true; failed=1; }

if [ "$(id -u)" -eq 0 ]; then
  as_uid0=()
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
else
  as_uid0=(unshare --map-root-user)
  as_user=()
  if ! unshare --map-root-user true 2>/dev/null; then
    echo "FAIL: this test needs user namespaces (unshare --map-root-user) to run the scripts as uid 0"
    exit 1
  fi
fi

# Stand-ins (tests/tools/standins.sh): every build fails, sudo does as
# SUDO_STANDIN says, and the scripts run from a copy whose package step is a
# stand-in, which notes that it ran.
. "$repo/tests/tools/standins.sh"
standins_make "$repo" "$scratch"
fake=$scratch/fake
copy=$scratch/copy
chmod -R a+rwX "$copy"
export STANDIN_BROKEN=all
# The path without any sudo: every program of the system's but sudo.
nosudo=$scratch/nosudo
mkdir -p "$nosudo"
for program in /usr/local/bin/* /usr/bin/* /bin/* /usr/sbin/* /sbin/*; do
  name=${program##*/}
  [ "$name" = sudo ] || [ -e "$nosudo/$name" ] || ln -s "$program" "$nosudo/$name"
done
export STANDIN_LOG=$scratch/log

# run <runner: uid0|user> <exit status> <stderr text> <env ...> -- <command ...>
run() {
  local runner=$1 want=$2 text=$3 status=0
  shift 3
  local env=()
  while [ "$1" != "--" ]; do
    env+=("$1")
    shift
  done
  shift
  : >"$STANDIN_LOG"
  chmod 0666 "$STANDIN_LOG"
  local who=("${as_uid0[@]}")
  [ "$runner" = user ] && who=("${as_user[@]}")
  "${who[@]}" env -u SUDO_USER -u CI "${env[@]}" STANDIN_LOG="$STANDIN_LOG" "$@" >"$scratch/out" 2>&1 </dev/null ||
    status=$?
  local shown="${env[*]//PATH=*/} $*"
  [ "$status" -eq "$want" ] || fail "$shown: exit status $status, expected $want"
  grep -qF -- "$text" "$scratch/out" || fail "$shown: the output does not say \"$text\""
}

test_sh=$copy/tools/test.sh
as_root=$copy/tools/as-root.sh

# Under sudo: refused before the package step or any build.
run uid0 2 "run it as tryuser, without sudo" SUDO_USER=tryuser PATH="$fake:$PATH" -- "$test_sh" linux
[ ! -s "$STANDIN_LOG" ] || fail "test.sh under sudo ran: $(cat "$STANDIN_LOG")"
# CI, and a real root login: past the check, to the preset (which the
# cmake stand-in refuses), without sudo.
run uid0 1 "step no-such-preset cannot run" CI=true SUDO_USER=tryuser PATH="$fake:$PATH" -- "$test_sh" no-such-preset
grep -qx "install-deps " "$STANDIN_LOG" || fail "the stand-ins did not see test.sh's package step: $(cat "$STANDIN_LOG")"
run uid0 1 "step linux cannot run" PATH="$fake:$PATH" -- "$test_sh" linux
grep -q "^sudo" "$STANDIN_LOG" && fail "test.sh as root asked sudo: $(cat "$STANDIN_LOG")"

# An ordinary user: one "sudo -v" up front, before the first build, for
# each leg whose suites need root (Valgrind runs nm_real_tests and
# modem_real_tests too)...
for leg in linux linux-asan linux-tsan valgrind; do
  run user 1 "step $leg cannot run" PATH="$fake:$PATH" SUDO_STANDIN=ok -- "$test_sh" "$leg"
  [ "$(grep -cx "sudo -v" "$STANDIN_LOG")" -eq 1 ] || fail "$leg: not one \"sudo -v\": $(cat "$STANDIN_LOG")"
  [ "$(grep -m1 -E "^(sudo -v|cmake)" "$STANDIN_LOG")" = "sudo -v" ] ||
    fail "$leg: sudo -v after a build: $(cat "$STANDIN_LOG")"
done
# ...none for the legs that need no root...
for leg in windows fuzz; do
  run user 1 "step $leg cannot run" PATH="$fake:$PATH" SUDO_STANDIN=ok -- "$test_sh" "$leg"
  grep -q "^sudo" "$STANDIN_LOG" && fail "test.sh $leg asked sudo: $(cat "$STANDIN_LOG")"
done
# ...as the soak runs do, before their builds...
run user 1 "soak: the linux build failed" PATH="$fake:$PATH" SUDO_STANDIN=ok -- "$copy/tools/soak.sh" 1 linux
[ "$(grep -cx "sudo -v" "$STANDIN_LOG")" -eq 1 ] || fail "soak: not one \"sudo -v\": $(cat "$STANDIN_LOG")"
[ "$(grep -m1 -E "^(sudo -v|cmake)" "$STANDIN_LOG")" = "sudo -v" ] || fail "soak: sudo -v after a build: $(cat "$STANDIN_LOG")"
# ...and without sudo, what will fail and why.
mkdir -p "$scratch/cmake-only"
ln -s "$fake/cmake" "$scratch/cmake-only/cmake"
run user 1 "there is no sudo, so the suites that need root (nm_real_tests" PATH="$scratch/cmake-only:$nosudo" -- \
  "$test_sh" linux

# as-root.sh: through sudo -n; or what the command needs.
run user 0 "hello" PATH="$fake:$PATH" SUDO_STANDIN=ok -- "$as_root" echo hello
grep -qx "sudo -n -E echo hello" "$STANDIN_LOG" || fail "as-root.sh did not use sudo -n -E: $(cat "$STANDIN_LOG")"
run user 1 "echo needs root (network namespaces, a private system bus), and sudo wants a password" \
  PATH="$fake:$PATH" SUDO_STANDIN=password -- "$as_root" echo hello
run user 1 "echo needs root (network namespaces, a private system bus), and there is no sudo" PATH="$nosudo" -- \
  "$as_root" echo hello

[ "$failed" -eq 0 ] && echo "test.sh and as-root.sh: root and sudo as they should"
exit "$failed"
