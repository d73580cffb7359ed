#!/bin/sh
# Removes a NetworkManager test sandbox when its test program has gone
# without removing it itself (killed, or crashed).
#   nm-sandbox-reaper.sh FOLDER NETNS...
# Started detached from the test (its own session, not its child), with its
# standard input a pipe whose writing end only the test holds. The test
# writes "done" there once it has removed the sandbox; end of input without
# it means the test has gone: the processes left in the sandbox's namespaces
# (the test's NetworkManager) are ended, the namespaces deleted and the
# folder removed.
trap '' HUP INT TERM
folder=$1
shift
read -r word || word=""
[ "$word" = done ] && exit 0
for ns in "$@"; do
  for pid in $(ip netns pids "$ns" 2>/dev/null); do
    kill -KILL "$pid" 2>/dev/null
  done
  ip netns del "$ns" 2>/dev/null
done
rm -rf -- "$folder"
exit 0
