#!/usr/bin/env bash
# Installs every package the builds and tests need, from Debian's archive.
# Safe to run again: apt skips what is already there.
set -euo pipefail

need_root() { if [ "$(id -u)" -ne 0 ]; then echo "install-deps: run as root (or with sudo)" >&2; exit 1; fi; }

packages=(
  build-essential cmake ninja-build pkg-config file binutils
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcli11-dev
  clang-14 libclang-rt-14-dev clang-format valgrind
  lld-14 llvm-14
  g++-mingw-w64-i686-posix mingw-w64-tools
  wine wine32:i386
  libnm-dev dbus-daemon python3-dbusmock
  network-manager iproute2
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi
need_root
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# No service starts while the packages install (network-manager, the system
# bus): the tests start daemons of their own, on private buses.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
  trap 'rm -f /usr/sbin/policy-rc.d' EXIT
fi
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
