#!/usr/bin/env bash
# Installs the Debian packages a build needs (Debian 12, bookworm). Safe to
# run again: it installs only what is missing.
#   tools/install-deps.sh          everything: the builds and tests of every
#                                  preset (tools/test.sh)
#   tools/install-deps.sh demo     only what the Linux demo needs
#                                  (tools/run-demo.sh)
# As root it runs apt-get itself; as an ordinary user it uses sudo for the
# package step alone, so that what the build makes belongs to the user.
set -euo pipefail

set_name=${1:-all}

# The Linux module, the demo and the NetworkManager library; file for
# CPack's Debian package (cpack --preset package).
demo_packages=(
  build-essential cmake ninja-build pkg-config
  nlohmann-json3-dev libcli11-dev libnm-dev file
)
# The tests, the Windows builds under Wine, fuzzing, Valgrind, the mocked
# NetworkManager, the demo's picture check, lintian for the Debian package,
# the VM with a kernel that has PPP (tests/vm/), the modem suite's
# ModemManager, gdbus and nsenter, the real-daemon suites' bus monitor and
# test account (useradd), and the provider database NetworkManager takes a
# modem's APN from.
test_packages=(
  binutils lintian
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format valgrind
  lld-14 llvm-14
  g++-mingw-w64-i686-posix mingw-w64-tools
  wine wine32:i386
  dbus-daemon dbus-bin python3-dbusmock passwd
  network-manager iproute2
  librsvg2-bin
  qemu-system-x86 linux-image-amd64 busybox-static cpio kmod ppp procps xz-utils
  modemmanager libglib2.0-bin util-linux mobile-broadband-provider-info
)

case "$set_name" in
  demo) packages=("${demo_packages[@]}") ;;
  all) packages=("${demo_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 [demo|all]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: missing ${missing[*]}; install them as root, or install sudo" >&2
    exit 1
  fi
  as_root=(sudo)
fi
echo "install-deps: installing ${missing[*]}" >&2
needs_i386=0
for p in "${missing[@]}"; do
  case "$p" in *:i386) needs_i386=1 ;; esac
done
if [ "$needs_i386" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
# No service starts while the packages install (network-manager, the system
# bus): the tests start daemons of their own, on private buses.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  "${as_root[@]}" sh -c 'printf "#!/bin/sh\nexit 101\n" >/usr/sbin/policy-rc.d && chmod 755 /usr/sbin/policy-rc.d'
  trap '"${as_root[@]}" rm -f /usr/sbin/policy-rc.d' EXIT
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
