# Sourced by tools/test.sh and tools/soak.sh. The suites that need root
# (those run through tools/as-root.sh: the real-daemon, modem and VM suites
# of the Linux builds, and Valgrind over them) use "sudo -n"; a sudo that
# wants a password is asked for it once, up front, and kept fresh while the
# run lasts.
#   sudo_once NAME NEEDED    NAME for messages; NEEDED 1 when a build to run
#                            has such suites
#   sudo_once_end            ends the keeping (call it on exit)
sudo_keeper=""
sudo_once() {
  local name=$1 needed=$2
  local suites="the suites that need root (nm_real_tests, modem_real_tests and the VM tests: network namespaces, a private system bus, a VM)"
  if [ "$needed" -ne 1 ] || [ "$(id -u)" -eq 0 ]; then
    return 0
  fi
  if ! command -v sudo >/dev/null; then
    echo "$name: there is no sudo, so $suites will fail: run as root, or install sudo" >&2
  elif sudo -v; then
    (
      nap=""
      trap '[ -n "$nap" ] && kill "$nap" 2>/dev/null; exit 0' TERM
      while sudo -n -v 2>/dev/null; do
        sleep 60 &
        nap=$!
        wait "$nap"
      done
    ) &
    sudo_keeper=$!
  else
    echo "$name: sudo did not accept, so $suites will fail" >&2
  fi
}
sudo_once_end() {
  if [ -n "$sudo_keeper" ]; then
    kill "$sudo_keeper" 2>/dev/null || true
    sudo_keeper=""
  fi
}
