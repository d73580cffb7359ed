# Sourced by the scripts' tests: stand-ins for the programs the scripts run,
# and a copy of the scripts whose package step is a stand-in too, so that a
# test sees every step and nothing is installed, built or run as root.
#   standins_make REPO SCRATCH
# makes
#   SCRATCH/fake/   cmake, sudo and valgrind stand-ins (for the front of PATH)
#   SCRATCH/copy/   tools/ of REPO, with tools/install-deps.sh a stand-in
# Each stand-in notes its arguments in $STANDIN_LOG, one line a call, and
# does as its variables say:
#   cmake          configures nothing; fails a build (--build) of a preset
#                  named in STANDIN_BROKEN (names apart by spaces; "all":
#                  every one), the preset taken from --preset or the build
#                  folder's name
#   sudo           SUDO_STANDIN=ok runs the command; =password fails "-n"
#   valgrind       runs the program; fails (99) one named in
#                  STANDIN_VALGRIND_FAIL
#   install-deps   fails when STANDIN_DEPS=fail
standins_make() {
  local repo=$1 scratch=$2
  mkdir -p "$scratch/fake" "$scratch/copy/tools"
  cat >"$scratch/fake/cmake" <<'STANDIN'
#!/bin/sh
echo "cmake $*" >>"$STANDIN_LOG"
build=0 preset=""
while [ "$#" -gt 0 ]; do
  case "$1" in
    --build) build=1; [ "${2#-}" = "$2" ] && preset=${2##*/} ;;
    --preset) preset=$2 ;;
    -B) [ -n "$preset" ] || preset=${2##*/} ;;
  esac
  shift
done
if [ "$build" -eq 1 ]; then
  case " $STANDIN_BROKEN " in *" all "* | *" $preset "*) echo "stand-in cmake: the $preset build fails" >&2; exit 1 ;; esac
fi
exit 0
STANDIN
  cat >"$scratch/fake/sudo" <<'STANDIN'
#!/bin/sh
echo "sudo $*" >>"$STANDIN_LOG"
case "$SUDO_STANDIN:$1" in
  password:-n) exit 1 ;;
esac
while [ "$#" -gt 0 ] && [ "${1#-}" != "$1" ]; do shift; done
[ "$#" -eq 0 ] || exec "$@"
STANDIN
  cat >"$scratch/fake/valgrind" <<'STANDIN'
#!/bin/sh
echo "valgrind $*" >>"$STANDIN_LOG"
while [ "$#" -gt 0 ] && [ "${1#-}" != "$1" ]; do shift; done
case " $STANDIN_VALGRIND_FAIL " in
  *" ${1##*/} "*) echo "==1== ERROR SUMMARY: 1 errors from 1 contexts (suppressed: 0 from 0)"; exit 99 ;;
esac
"$@" && echo "==1== ERROR SUMMARY: 0 errors from 0 contexts (suppressed: 0 from 0)"
STANDIN
  cp "$repo"/tools/*.sh "$scratch/copy/tools/"
  cat >"$scratch/copy/tools/install-deps.sh" <<'STANDIN'
#!/bin/sh
echo "install-deps $*" >>"$STANDIN_LOG"
[ "${STANDIN_DEPS:-}" != fail ] || { echo "stand-in install-deps: failed" >&2; exit 1; }
STANDIN
  chmod 0755 "$scratch"/fake/* "$scratch"/copy/tools/*.sh
}
