#!/bin/sh
# Runs a command as root: as it is when the caller is root, else through
# sudo without a password prompt, keeping the environment (the sanitizers'
# settings). Used by the tests that make network namespaces; where sudo
# cannot run the command, it fails plainly.
if [ "$(id -u)" -eq 0 ]; then
  exec "$@"
fi
exec sudo -n -E "$@"
