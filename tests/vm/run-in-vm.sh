#!/usr/bin/env bash
# Runs a command as root in a small VM whose kernel has what the machine's own
# may lack (PPP above all), over the machine's own files.
#
#   run-in-vm.sh [--timeout SECONDS] [--share DIR]... [--env NAME]... -- COMMAND [ARGS...]
#
# The VM boots the newest /boot/vmlinuz-* that has its modules in /lib/modules
# (Debian's linux-image-amd64) in qemu-system-x86_64, with KVM when /dev/kvm
# can be opened and has hardware virtualisation behind it, software emulation
# otherwise (stderr says which; DIALBRIDGE_VM_ACCEL=kvm|tcg overrides), 2 vCPUs,
# 1 GiB and no network card. Its root is the machine's / over 9p, read-only,
# with empty tmpfs on /tmp, /run and /var/tmp, the machine's /etc, /root,
# /var/lib, /var/log, /var/cache and /var/spool made writable by an overlay
# on tmpfs, a devtmpfs /dev with /dev/pts and /dev/shm, /proc and /sys; the
# kernel's modules load from the shared /lib/modules. Each --share DIR is
# mounted read-write at the same path; the checkout the runner belongs to is
# shared read-only when it lies in /tmp, /run or /var/tmp, so that it is seen
# there too. Everything else the command writes is gone when the VM ends.
#
# COMMAND runs as root in the caller's working folder (which must not lie in
# /tmp, /run or /var/tmp unless it is in a share), with the caller's PATH,
# HOME=/root and each --env NAME the caller has set; stdin is empty. Its
# stdout and stderr come out on the runner's stdout and stderr, separately, as
# they are written. The runner exits with COMMAND's exit status; when the VM
# cannot be made, fails or passes --timeout (default 600 s), it prints what
# went wrong with the end of the VM's console and exits with 125 (124 for the
# time-out). A VM that has not started the command 120 s after its start is
# stopped as failed.
#
# The initramfs (tests/vm/build-initramfs.sh) and the kernel unpacked from its
# image (tests/vm/unpack-kernel.sh) are cached in $DIALBRIDGE_VM_CACHE
# (default $TMPDIR/dialbridge-vm-cache) and made again when the kernel,
# busybox or these scripts change. Each run works in a folder
# $TMPDIR/dialbridge-vm-run.* that it removes at its end; the VM dies with the
# runner (a parent-death signal), and the folder of a run that was killed is
# removed by the next run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tmp=${TMPDIR:-/tmp}
timeout=600
boot_limit=120
shares=()
envs=()

die() {
  echo "run-in-vm: $*" >&2
  exit 125
}
usage() {
  echo "usage: run-in-vm.sh [--timeout SECONDS] [--share DIR]... [--env NAME]... -- COMMAND [ARGS...]" >&2
  exit 125
}

while [ $# -gt 0 ]; do
  case "$1" in
    --timeout)
      [ $# -ge 2 ] || usage
      [[ "$2" =~ ^[1-9][0-9]*$ ]] || die "--timeout needs a whole number of seconds, not '$2'"
      timeout=$2
      shift 2
      ;;
    --share)
      [ $# -ge 2 ] || usage
      [ -d "$2" ] || die "--share $2: no such folder"
      dir=$(realpath "$2")
      [ "$dir" != / ] || die "--share /: the root is shared read-only already"
      shares+=("$dir")
      shift 2
      ;;
    --env)
      [ $# -ge 2 ] || usage
      [[ "$2" =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || die "--env $2: not a variable name"
      envs+=("$2")
      shift 2
      ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
[ $# -gt 0 ] || usage

# The checkout this runner belongs to is always seen at its own path: where it
# lies in a folder that the VM covers with an empty tmpfs (a clone in /tmp),
# it is shared read-only, unless shared already.
readonly_shares=()
checkout=$(cd "$here/../.." && pwd -P)
for dir in /tmp /run /var/tmp; do
  case "$checkout/" in
    "$dir"/*)
      case " ${shares[*]} " in *" $checkout "*) ;; *) readonly_shares+=("$checkout") ;; esac
      ;;
  esac
done

# The working folder must be the caller's own in the VM too: not one that an
# empty tmpfs of the VM hides, unless it lies in a share.
cwd=$(pwd -P)
cwd_shared=0
for dir in "${shares[@]}" "${readonly_shares[@]}"; do
  case "$cwd/" in "$dir"/*) cwd_shared=1 ;; esac
done
if [ "$cwd_shared" -eq 0 ]; then
  for dir in /tmp /run /var/tmp; do
    case "$cwd/" in
      "$dir"/*) die "the working folder $cwd lies in $dir, which the VM covers with an empty tmpfs: share it (--share) or run from elsewhere" ;;
    esac
  done
fi

# What the VM needs from the machine.
command -v qemu-system-x86_64 >/dev/null || die "needs qemu-system-x86_64: install qemu-system-x86"
command -v setpriv >/dev/null || die "needs setpriv: install util-linux"
command -v flock >/dev/null || die "needs flock: install util-linux"
kernel='' kver=''
for k in $(printf '%s\n' /boot/vmlinuz-* | sort -rV); do
  [ -f "$k" ] || continue
  v=${k#/boot/vmlinuz-}
  if [ -f "/lib/modules/$v/modules.dep" ]; then
    kernel=$k kver=$v
    break
  fi
done
[ -n "$kernel" ] || die "needs /boot/vmlinuz-* with its modules in /lib/modules: install linux-image-amd64"
[ -r "$kernel" ] || die "cannot read $kernel: run as root (tools/as-root.sh)"

# KVM needs /dev/kvm and hardware virtualisation behind it (kvm_intel or
# kvm_amd; built in, they still show in /sys/module): a /dev/kvm of another
# kind, such as a paravirtual one inside a microVM, opens but never runs a
# stock kernel. DIALBRIDGE_VM_ACCEL=kvm or tcg chooses by hand.
accel_choice=${DIALBRIDGE_VM_ACCEL:-}
if [ -z "$accel_choice" ]; then
  if ! (exec 3<>/dev/kvm) 2>/dev/null; then
    accel_choice=tcg why="/dev/kvm cannot be opened"
  elif [ ! -d /sys/module/kvm_intel ] && [ ! -d /sys/module/kvm_amd ]; then
    accel_choice=tcg why="/dev/kvm has neither kvm_intel nor kvm_amd behind it"
  else
    accel_choice=kvm
  fi
fi
case "$accel_choice" in
  kvm) accel=(-accel kvm -cpu host) accel_name=KVM ;;
  tcg) accel=(-accel tcg,thread=multi -cpu max) accel_name="software emulation (${why:-chosen by DIALBRIDGE_VM_ACCEL})" ;;
  *) die "DIALBRIDGE_VM_ACCEL must be kvm or tcg, not '$accel_choice'" ;;
esac

# The initramfs, built once for this kernel, busybox and these scripts.
cache=${DIALBRIDGE_VM_CACHE:-$tmp/dialbridge-vm-cache}
mkdir -p "$cache" || die "cannot make the cache folder $cache"
key=$(
  {
    stat -L -c '%n %s %Y' "$kernel" "/lib/modules/$kver/modules.dep" "$(command -v busybox || echo /bin/busybox)" 2>/dev/null
    cat "$here/build-initramfs.sh" "$here/vm-init.sh"
  } | sha256sum | cut -c1-16
)
initrd=$cache/initramfs-$kver-$key.cpio.gz
# The kernel unpacked, booted through its PVH entry (much faster in software
# emulation); where it cannot be unpacked, a marker says so and the image
# itself is booted. Made once for the kernel and the unpacking script.
kernel_key=$( { stat -L -c '%n %s %Y' "$kernel"; cat "$here/unpack-kernel.sh"; } | sha256sum | cut -c1-16)
vmlinux=$cache/vmlinux-$kver-$kernel_key
if [ ! -f "$initrd" ] || { [ ! -f "$vmlinux" ] && [ ! -f "$vmlinux.none" ]; }; then
  (
    flock 8
    if [ ! -f "$initrd" ]; then
      bash "$here/build-initramfs.sh" "$kver" "$initrd"
    fi
    if [ ! -f "$vmlinux" ] && [ ! -f "$vmlinux.none" ]; then
      bash "$here/unpack-kernel.sh" "$kernel" "$vmlinux" 2>"$vmlinux.none" && rm -f "$vmlinux.none"
    fi
    true
  ) 8>"$cache/lock" || die "cannot build the initramfs in $cache"
fi
boot_kernel=$kernel
[ -f "$vmlinux" ] && boot_kernel=$vmlinux
# Their time is their last use; others (another kernel, another checkout's
# scripts) go once unused for a day, never while a run may be starting on one.
touch "$initrd" "$boot_kernel" 2>/dev/null || true
find "$cache" -maxdepth 1 \( -name 'initramfs-*' -o -name 'vmlinux-*' \) ! -newermt '-1 day' -delete 2>/dev/null || true

# Folders of earlier runs that were killed: their lock is free (a live run,
# and its VM, hold theirs), or they never got one and are old.
for d in "$tmp"/dialbridge-vm-run.*; do
  [ -d "$d" ] || continue
  if [ -f "$d/lock" ]; then
    flock -n "$d/lock" true 2>/dev/null && rm -rf "$d"
  elif [ -n "$(find "$d" -maxdepth 0 -mmin +10)" ]; then
    rm -rf "$d"
  fi
done

# An initramfs build that was killed leaves its work folder.
find "$tmp" -maxdepth 1 -name 'dialbridge-vm-initramfs.*' -mmin +10 -exec rm -rf {} + 2>/dev/null || true

rundir=$(mktemp -d "$tmp/dialbridge-vm-run.XXXXXX") || die "cannot make a run folder in $tmp"
qemu_pid=
cleanup() {
  if [ -n "$qemu_pid" ]; then
    kill -TERM "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
  fi
  rm -rf "$rundir"
}
trap cleanup EXIT
trap 'echo "run-in-vm: stopped by a signal" >&2; exit 125' INT TERM HUP
# Taken before the lock file gets its name, so that no sweep sees it free.
exec 9>"$rundir/lock.new"
flock -n 9
mv "$rundir/lock.new" "$rundir/lock"

# q TEXT: TEXT quoted for sh.
q() {
  local s=${1//\'/\'\\\'\'}
  printf "'%s'" "$s"
}
# qemu_path PATH: PATH with qemu's option separator doubled.
qemu_path() {
  printf '%s' "${1//,/,,}"
}

{
  echo "export PATH=$(q "$PATH")"
  echo "export HOME=/root"
  for name in "${envs[@]}"; do
    if [ -n "${!name+set}" ]; then
      echo "export $name=$(q "${!name}")"
    fi
  done
  echo "cd $(q "$PWD") 2>/dev/null || { echo $(q "run-in-vm: the working folder $PWD is not in the VM (share it with --share)") >&2; exit 125; }"
  printf 'exec'
  for arg in "$@"; do
    printf ' %s' "$(q "$arg")"
  done
  echo
} >"$rundir/job.sh"

share_args=()
: >"$rundir/shares"
n=0
# Outer folders before the folders inside them.
while IFS=' ' read -r mode dir; do
  [ -n "$dir" ] || continue
  readonly=
  [ "$mode" = ro ] && readonly=,readonly=on
  share_args+=(-fsdev "local,id=share$n,path=$(qemu_path "$dir"),security_model=none,multidevs=remap$readonly"
    -device "virtio-9p-pci,fsdev=share$n,mount_tag=share$n")
  echo "share$n $mode $dir" >>"$rundir/shares"
  n=$((n + 1))
done < <(
  {
    for d in "${shares[@]}"; do echo "${#d} rw $d"; done
    for d in "${readonly_shares[@]}"; do echo "${#d} ro $d"; done
  } | sort -n -s -k1,1 | cut -d' ' -f2-
)

for port in out err; do
  mkfifo "$rundir/$port.in" "$rundir/$port.out"
done
# Held open for writing until the VM has ended, so that the readers never
# block in open (the VM may fail before it opens its end) and see the end of
# the output only once the VM's end is closed too.
exec 6<>"$rundir/out.out" 7<>"$rundir/err.out"
cat <"$rundir/out.out" 6>&- 7>&- 9>&- &
out_reader=$!
cat <"$rundir/err.out" >&2 6>&- 7>&- 9>&- &
err_reader=$!

echo "run-in-vm: kernel $kver, $accel_name" >&2
setpriv --pdeathsig KILL -- timeout -k 5 "$timeout" setpriv --pdeathsig KILL -- \
  qemu-system-x86_64 -name dialbridge-vm -nodefaults -no-user-config -display none -nic none -no-reboot \
  -machine q35 "${accel[@]}" -smp 2 -m 1024 \
  -kernel "$boot_kernel" -initrd "$initrd" -append "console=ttyS0 quiet panic=-1" \
  -serial "file:$(qemu_path "$rundir/console.log")" \
  -fsdev "local,id=root,path=/,security_model=none,readonly=on,multidevs=remap" \
  -device virtio-9p-pci,fsdev=root,mount_tag=root \
  -fsdev "local,id=run,path=$(qemu_path "$rundir"),security_model=none" \
  -device virtio-9p-pci,fsdev=run,mount_tag=dialbridge-run \
  "${share_args[@]}" \
  -device virtio-serial-pci \
  -chardev "pipe,id=out,path=$(qemu_path "$rundir/out")" -device virtserialport,chardev=out,name=dialbridge.stdout \
  -chardev "pipe,id=err,path=$(qemu_path "$rundir/err")" -device virtserialport,chardev=err,name=dialbridge.stderr \
  6>&- 7>&- >"$rundir/qemu.log" 2>&1 &
qemu_pid=$!
# A VM that has not started the command within the boot limit is stopped:
# a hung boot (a /dev/kvm that runs no stock kernel) fails in 2 minutes, not
# at the end of a long --timeout.
setpriv --pdeathsig KILL -- bash -c '
  for ((i = 0; i < $3 * 10; i++)); do
    [ -e "$1/started" ] && exit 0
    sleep 0.1
  done
  : >"$1/boot-timed-out"
  kill -TERM "$2"' _ "$rundir" "$qemu_pid" "$boot_limit" 6>&- 7>&- 9>&- &
watchdog_pid=$!
qemu_status=0
wait "$qemu_pid" || qemu_status=$?
qemu_pid=
kill "$watchdog_pid" 2>/dev/null || true
wait "$watchdog_pid" 2>/dev/null || true
exec 6>&- 7>&-
wait "$out_reader" "$err_reader" || true

# show_console: what the VM and qemu said, for a run that went wrong.
show_console() {
  if [ -s "$rundir/qemu.log" ]; then
    echo "run-in-vm: qemu said:" >&2
    tail -n 20 "$rundir/qemu.log" | sed 's/^/  /' >&2
  fi
  if [ -s "$rundir/console.log" ]; then
    echo "run-in-vm: the end of the VM's console:" >&2
    tail -n 30 "$rundir/console.log" | sed 's/^/  /' >&2
  fi
}

if [ -f "$rundir/status" ]; then
  status=$(cat "$rundir/status")
  [[ "$status" =~ ^[0-9]+$ ]] || die "the VM wrote an exit status that is no number: '$status'"
  exit "$status"
fi
if [ -f "$rundir/boot-timed-out" ]; then
  show_console
  hint=
  [ "$accel_choice" = kvm ] && hint=" (with KVM; DIALBRIDGE_VM_ACCEL=tcg boots in software emulation)"
  die "the VM did not start the command within ${boot_limit} s of its start$hint; it was stopped"
fi
if [ "$qemu_status" -eq 124 ]; then
  show_console
  echo "run-in-vm: timed out after ${timeout} s; the VM was stopped" >&2
  exit 124
fi
show_console
die "the VM ended (qemu exit status $qemu_status) without the command's exit status"
