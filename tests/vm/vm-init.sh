#!/bin/busybox sh
# The VM's init (tests/vm/run-in-vm.sh). Stage 1 runs from the initramfs:
# it loads the modules, mounts the machine's root (9p, read-only) with tmpfs
# or a writable layer over the folders daemons write to, the runner's shares
# and its run folder,
# then switches to that root and runs this script again as stage 2, which
# runs the job with its output on the virtio serial ports, writes its exit
# status to the run folder and powers the VM off.
# The run folder (tag "dialbridge-run", at /run/dialbridge-vm) holds:
#   shares   one "TAG ro|rw PATH" line a share
#   job.sh   the command, its environment and working folder
#   started  written here when the command starts
#   status   written here: the command's exit status
# Any failure is written to the console and ends the VM without a status.

bb=/bin/busybox
run=/run/dialbridge-vm

fail() {
  echo "dialbridge-vm: $*" >&2
  $bb sync
  $bb reboot -f
  exit 1
}

# mount9p TAG TARGET OPTIONS
mount9p() {
  $bb mount -t 9p -o "trans=virtio,version=9p2000.L,msize=262144,$3" "$1" "$2" ||
    fail "cannot mount the 9p share $1 on $2"
}

stage1() {
  $bb mount -t devtmpfs dev /dev || fail "cannot mount /dev"
  exec </dev/console >/dev/console 2>&1
  $bb mount -t proc proc /proc
  $bb mount -t sysfs sys /sys
  while read -r module; do
    $bb insmod "/modules/$module" || fail "cannot load $module"
  done </modules/order

  # The root: read-only and unchanging for the run, so cached freely.
  mount9p root /newroot ro,cache=loose
  # Empty tmpfs where nothing of the machine's belongs in the VM.
  for dir in tmp var/tmp; do
    $bb mount -t tmpfs -o mode=1777 tmpfs "/newroot/$dir" || fail "cannot mount tmpfs on /$dir"
  done
  $bb mount -t tmpfs -o mode=755 tmpfs /newroot/run || fail "cannot mount tmpfs on /run"
  $bb mkdir -p /newroot$run /newroot/run/lock
  # The machine's configuration, state and logs, writable over a tmpfs: what
  # daemons expect there (their folders in /etc and /var/lib) stays, what
  # they write stays in the VM.
  for dir in etc root var/lib var/log var/cache var/spool; do
    [ -d "/newroot/$dir" ] || continue
    layer=/newroot/run/dialbridge-vm-layers/${dir##*/}
    $bb mkdir -p "$layer/upper" "$layer/work"
    $bb mount -t overlay -o "lowerdir=/newroot/$dir,upperdir=$layer/upper,workdir=$layer/work" \
      overlay "/newroot/$dir" || fail "cannot mount a writable layer on /$dir"
  done
  mount9p dialbridge-run /newroot$run cache=none

  # The shares, outer before inner (the runner lists them so).
  while read -r tag mode path; do
    [ -n "$tag" ] || continue
    $bb mkdir -p "/newroot$path" 2>/dev/null
    mount9p "$tag" "/newroot$path" "$mode,cache=none"
  done <"/newroot$run/shares"

  $bb mount --move /dev /newroot/dev
  $bb mount --move /proc /newroot/proc
  $bb mount --move /sys /newroot/sys
  $bb cp /init /newroot/run/dialbridge-vm-init
  exec $bb switch_root /newroot $bb sh /run/dialbridge-vm-init stage2
  fail "switch_root failed"
}

# port NAME: the device of the virtio serial port the runner named NAME.
port() {
  for p in /sys/class/virtio-ports/*; do
    if [ "$($bb cat "$p/name" 2>/dev/null)" = "$1" ]; then
      echo "/dev/${p##*/}"
      return 0
    fi
  done
  return 1
}

stage2() {
  $bb mkdir -p /dev/pts /dev/shm
  $bb mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /dev/pts
  $bb mount -t tmpfs -o mode=1777 shm /dev/shm
  $bb ln -sfn /proc/self/fd /dev/fd
  $bb ln -sfn /proc/self/fd/0 /dev/stdin
  $bb ln -sfn /proc/self/fd/1 /dev/stdout
  $bb ln -sfn /proc/self/fd/2 /dev/stderr
  $bb hostname dialbridge-vm
  $bb ip link set lo up
  out=$(port dialbridge.stdout) || fail "no virtio port for the command's output"
  err=$(port dialbridge.stderr) || fail "no virtio port for the command's errors"

  : >"$run/started"
  $bb env -i /bin/sh "$run/job.sh" </dev/null >"$out" 2>"$err"
  echo $? >"$run/status.new"
  $bb mv "$run/status.new" "$run/status"
  $bb sync
  $bb reboot -f
}

case "${1:-}" in
  stage2) stage2 ;;
  *) stage1 ;;
esac
