#!/usr/bin/env bash
# Runs a command against a private D-Bus daemon of its own (never the
# machine's system bus), optionally with the tests' mocked NetworkManager on
# it: one modem (ttyUSB0), one Ethernet device (eth0) and a connection
# "Internet". The command sees the bus as its system bus.
#   tools/nm-private-bus.sh [--mock] -- COMMAND [ARGS...]
# Example, the demo over the NetworkManager library and the mock:
#   tools/nm-private-bus.sh --mock -- build/linux/bin/dialbridge-demo --interactive \
#       --library build/linux/bin/networkmanager/libNDISAPI.so
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

mock=0
if [ "${1:-}" = "--mock" ]; then mock=1; shift; fi
if [ "${1:-}" = "--" ]; then shift; fi
if [ "$#" -eq 0 ]; then
  echo "usage: $0 [--mock] -- COMMAND [ARGS...]" >&2
  exit 2
fi

folder="$(mktemp -d "${TMPDIR:-/tmp}/dialbridge-bus-XXXXXX")"
bus_pid=""
mock_pid=""
cleanup() {
  [ -n "$mock_pid" ] && kill "$mock_pid" 2>/dev/null && wait "$mock_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null && wait "$bus_pid" 2>/dev/null || true
  rm -rf "$folder"
}
trap cleanup EXIT

cat >"$folder/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$folder/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF

dbus-daemon --config-file="$folder/bus.conf" --nofork --print-address=3 3>"$folder/address" 2>"$folder/bus.log" &
bus_pid=$!
for _ in $(seq 1 200); do [ -s "$folder/address" ] && break; sleep 0.05; done
[ -s "$folder/address" ] || { echo "nm-private-bus: dbus-daemon did not start" >&2; exit 1; }
export DBUS_SYSTEM_BUS_ADDRESS="$(head -1 "$folder/address")"

if [ "$mock" -eq 1 ]; then
  /usr/bin/python3 -m dbusmock --template "$root/tests/networkmanager/dialbridge_nm_mock.py" >"$folder/mock.log" 2>&1 &
  mock_pid=$!
  owned=""
  for _ in $(seq 1 600); do
    if gdbus call --system -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner \
        org.freedesktop.NetworkManager 2>/dev/null | grep -q true; then owned=1; break; fi
    kill -0 "$mock_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$owned" ] || { echo "nm-private-bus: the mock did not start:" >&2; cat "$folder/mock.log" >&2; exit 1; }
  mockcall() { gdbus call --system -d org.freedesktop.NetworkManager -o /org/freedesktop -m "org.freedesktop.DBus.Mock.$1" "${@:2}" >/dev/null; }
  mockcall AddModem ttyUSB0 ttyUSB0
  mockcall AddEthernetDevice eth0 eth0 30
  mockcall AddProfile Internet 6b9d3c1e-0c55-4f0b-9a52-5f0f2c8d1a11 gsm
fi

status=0
"$@" || status=$?
exit "$status"
