#!/usr/bin/env bash
# Builds the VM's initramfs: a static busybox, the VM's init script and the
# kernel modules that reach the shared root (virtio PCI, 9p over virtio, the
# virtio serial ports that carry the command's output, overlayfs for the
# writable layers), each with the modules
# it depends on, in load order.
#   build-initramfs.sh KERNEL_VERSION OUTPUT
# Needs no root: the archive's entries are written as root's by cpio.
set -euo pipefail

kver=${1:?usage: build-initramfs.sh KERNEL_VERSION OUTPUT}
output=${2:?usage: build-initramfs.sh KERNEL_VERSION OUTPUT}
here=$(cd "$(dirname "$0")" && pwd)
moddir=/lib/modules/$kver
wanted=(virtio_pci virtio_console 9pnet_virtio 9p overlay)

die() {
  echo "build-initramfs: $*" >&2
  exit 1
}

[ -f "$moddir/modules.dep" ] || die "needs $moddir/modules.dep: install linux-image-amd64 (or the package of kernel $kver)"
command -v cpio >/dev/null || die "needs cpio: install cpio"
busybox=$(command -v busybox || true)
[ -n "$busybox" ] || die "needs busybox: install busybox-static"
if ! file -L "$busybox" 2>/dev/null | grep -q 'statically linked'; then
  die "needs a statically linked busybox ($busybox is not): install busybox-static"
fi

# path_of NAME: the module's path relative to $moddir, from modules.dep
# ("kernel/fs/9p/9p.ko: kernel/net/9p/9pnet.ko ..."); empty for a built-in one.
path_of() {
  local name=$1 alt=${1//_/-}
  awk -F: -v a="$name" -v b="$alt" '{
    base = $1; sub(/.*\//, "", base); sub(/\.ko(\.(xz|zst|gz))?$/, "", base)
    if (base == a || base == b) { print $1; exit }
  }' "$moddir/modules.dep"
}
is_builtin() {
  local name=$1
  [ -f "$moddir/modules.builtin" ] && grep -qE "/(${name}|${name//_/-})\.ko$" "$moddir/modules.builtin"
}

# Depth first over modules.dep: every dependency before the module itself.
order=()
declare -A seen=()
visit() {
  local path=$1 dep
  [ -n "${seen[$path]:-}" ] && return
  seen[$path]=1
  for dep in $(awk -F: -v p="$path" '$1 == p { print $2; exit }' "$moddir/modules.dep"); do
    visit "$dep"
  done
  order+=("$path")
}
for name in "${wanted[@]}"; do
  path=$(path_of "$name")
  if [ -z "$path" ]; then
    is_builtin "$name" || die "kernel $kver has no module $name (not in $moddir/modules.dep nor built in)"
    continue
  fi
  visit "$path"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/dialbridge-vm-initramfs.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{bin,dev,proc,sys,newroot,modules}
cp "$busybox" "$work/bin/busybox"
cp "$here/vm-init.sh" "$work/init"
chmod 755 "$work/init" "$work/bin/busybox"

# The modules go in flat, decompressed (busybox's insmod takes plain files),
# listed in load order.
: >"$work/modules/order"
for path in "${order[@]}"; do
  base=${path##*/}
  case "$base" in
    *.ko) cp "$moddir/$path" "$work/modules/$base" ;;
    *.ko.xz) xz -dc "$moddir/$path" >"$work/modules/${base%.xz}"; base=${base%.xz} ;;
    *.ko.zst) zstd -qdc "$moddir/$path" >"$work/modules/${base%.zst}"; base=${base%.zst} ;;
    *.ko.gz) gzip -dc "$moddir/$path" >"$work/modules/${base%.gz}"; base=${base%.gz} ;;
    *) die "unknown module file $path" ;;
  esac
  echo "$base" >>"$work/modules/order"
done

(cd "$work" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) | gzip -1 >"$output.tmp.$$"
mv -f "$output.tmp.$$" "$output"
