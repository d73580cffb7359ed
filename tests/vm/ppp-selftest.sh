#!/bin/sh
# Run inside the VM (run-in-vm.sh): proves that its kernel carries a PPP data
# call. Two pppd ends talk over a pseudo-terminal pair (pppd's "pty" option),
# each in a network namespace of its own; a ping crosses the link; then the
# far end hangs up (LCP terminate) and the near end must see it: its pppd
# exits and its ppp interface goes away.
set -u

near_addr=198.51.100.1
far_addr=198.51.100.2
logs=$(mktemp -d /tmp/ppp-selftest.XXXXXX)
near_pid=

fail() {
  echo "ppp-selftest: $*" >&2
  for f in "$logs"/*.log; do
    [ -f "$f" ] || continue
    echo "--- ${f##*/}" >&2
    cat "$f" >&2
  done
  exit 1
}
cleanup() {
  [ -n "$near_pid" ] && kill "$near_pid" 2>/dev/null
  for ns in near far; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
      kill -KILL "$pid" 2>/dev/null
    done
    ip netns delete "$ns" 2>/dev/null
  done
  rm -rf "$logs"
}
trap cleanup EXIT

# wait_for SECONDS COMMAND...: polls COMMAND every 0.1 s until it succeeds.
wait_for() {
  tries=$(($1 * 10))
  shift
  while ! "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

modprobe ppp_async || fail "modprobe ppp_async failed: the VM's kernel has no PPP"
wait_for 5 test -c /dev/ppp || fail "no /dev/ppp after loading ppp_generic"
command -v pppd >/dev/null || fail "needs pppd: install ppp"

for ns in near far; do
  ip netns add "$ns" || fail "ip netns add $ns failed"
  ip -n "$ns" link set lo up
done

# The options beyond /etc/ppp/options' defaults: no authentication, no lock
# or modem lines on a pseudo-terminal, no echo requests, fixed addresses.
# (Split into words on purpose below.)
common="nodetach noauth nolock local nocrtscts lcp-echo-interval 0 debug"
# shellcheck disable=SC2086
ip netns exec near pppd $common linkname near logfile "$logs/near.log" "$near_addr:$far_addr" \
  pty "exec ip netns exec far pppd $common notty linkname far logfile $logs/far.log $far_addr:$near_addr" \
  >"$logs/near-stdout.log" 2>&1 &
near_pid=$!

link_up() {
  ip -n near -4 addr show dev ppp0 | grep -q "inet $near_addr peer $far_addr" &&
    ip -n far -4 addr show dev ppp0 | grep -q "inet $far_addr peer $near_addr" &&
    ip -n near link show dev ppp0 | grep -q 'state UNKNOWN\|state UP'
}
wait_for 30 link_up || fail "the PPP link did not come up in 30 s"

ip netns exec near busybox ping -c1 -W5 "$far_addr" >"$logs/ping.log" 2>&1 ||
  fail "ping from the near end to $far_addr across the link failed"
grep -q '1 packets received' "$logs/ping.log" || fail "the ping got no answer"

far_pid=$(head -n 1 /run/ppp-far.pid 2>/dev/null)
[ -n "$far_pid" ] || fail "the far pppd wrote no /run/ppp-far.pid"
kill -TERM "$far_pid" || fail "cannot signal the far pppd ($far_pid)"

# The near end must notice the hang-up by itself and end.
near_ended() { ! kill -0 "$near_pid" 2>/dev/null; }
wait_for 20 near_ended || fail "the near pppd did not end within 20 s of the far end's hang-up"
near_status=0
wait "$near_pid" || near_status=$?
near_pid=
grep -q 'LCP terminated by peer' "$logs/near.log" || fail "the near end's log does not show the far end's terminate request"
if ip -n near link show dev ppp0 >/dev/null 2>&1; then
  fail "ppp0 is still there at the near end after its pppd ended"
fi
echo "ppp-selftest: link up, ping answered, hang-up seen by the near end (pppd exit status $near_status)"
