#!/bin/sh
# Runs a command as root: as it is when the caller is root, else through
# sudo without a password prompt, keeping the environment (the sanitizers'
# settings). Used by the tests that make network namespaces; tools/test.sh
# asks sudo for the password once before they run. Where sudo cannot run the
# command, it fails saying what the command needs.
if [ "$(id -u)" -eq 0 ]; then
  exec "$@"
fi
if ! command -v sudo >/dev/null 2>&1; then
  echo "as-root: ${1##*/} needs root (network namespaces, a private system bus), and there is no sudo:" \
    "run it as root, or install sudo" >&2
  exit 1
fi
if ! sudo -n true 2>/dev/null; then
  echo "as-root: ${1##*/} needs root (network namespaces, a private system bus), and sudo wants a password:" \
    "run tools/test.sh, which asks for it once, or \"sudo -v\" before ctest" >&2
  exit 1
fi
exec sudo -n -E "$@"
