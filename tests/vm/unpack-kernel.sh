#!/usr/bin/env bash
# Unpacks the ELF kernel from a compressed kernel image (bzImage), for qemu to
# boot straight into its PVH entry: software emulation then skips the
# firmware's real-mode start and the kernel's own unpacking, about 2 s a boot.
#   unpack-kernel.sh BZIMAGE OUTPUT
# Fails, writing nothing, when the image holds no ELF kernel with a PVH entry
# (the runner then boots the image as it is).
set -euo pipefail

image=${1:?usage: unpack-kernel.sh BZIMAGE OUTPUT}
output=${2:?usage: unpack-kernel.sh BZIMAGE OUTPUT}
tmp_out=$output.tmp.$$
trap 'rm -f "$tmp_out"' EXIT

# try MAGIC COMMAND...: unpacks from each place MAGIC occurs until the result
# is an ELF file (the payload may be followed by other data).
try() {
  local magic=$1 offset
  shift
  command -v "$1" >/dev/null || return 1
  for offset in $(LC_ALL=C grep -abo -P "$magic" "$image" 2>/dev/null | cut -d: -f1 | head -n 8); do
    tail -c "+$((offset + 1))" "$image" | "$@" >"$tmp_out" 2>/dev/null || true
    if [ "$(head -c 4 "$tmp_out" | od -An -c | tr -d ' ')" = '177ELF' ]; then
      return 0
    fi
  done
  return 1
}

try '\xfd7zXZ\x00' xz -dc --single-stream ||
  try '\x28\xb5\x2f\xfd' zstd -dcq ||
  try '\x1f\x8b\x08' gzip -dc ||
  { echo "unpack-kernel: no ELF kernel found in $image" >&2; exit 1; }

# The PVH entry is a Xen note of type 18 (XEN_ELFNOTE_PHYS32_ENTRY).
if ! readelf -n "$tmp_out" 2>/dev/null | grep -qE '^\s+Xen\s.*(\(0x00000012\)|PHYS32_ENTRY)'; then
  echo "unpack-kernel: the kernel in $image has no PVH entry" >&2
  exit 1
fi
mv -f "$tmp_out" "$output"
