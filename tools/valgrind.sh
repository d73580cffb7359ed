#!/usr/bin/env bash
# Valgrind memcheck over the Linux test programs (preset "linux"): every
# *_tests program in the build's bin folder runs under memcheck, which fails
# it on any memory error and on definitely or indirectly lost blocks, and
# its summary is printed per program. Ends with the count of programs,
# after the names of the failed ones:
#   valgrind failed: nm_real_tests
#   valgrind: 12 passed, 1 failed
#   tools/valgrind.sh                  every test program
#   tools/valgrind.sh module_tests     only the named programs
# Environment: VALGRIND_GTEST_FILTER replaces the default filter, which
# leaves out the tests that only measure time bounds (memcheck runs one
# thread at a time, many times slower) and the forced end after the full
# grace period; DIALBRIDGE_BUILD_ROOT (default build) holds the build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

build="${DIALBRIDGE_BUILD_ROOT:-build}/linux"
filter="${VALGRIND_GTEST_FILTER:--*ByForceAfterTheGrace*:*TimeoutIsHonoured*:*TimesOut*}"

cmake --preset linux -B "$build" >/dev/null
cmake --build "$build" >"$build/valgrind-build.log" 2>&1 ||
  { tail -30 "$build/valgrind-build.log" >&2; echo "valgrind: the build failed" >&2; exit 1; }

# glibc's AVX2 wmemcmp loads whole 32-byte vectors and masks off what lies
# past the end of its inputs (never across a page); memcheck reports each
# such load as a read past the block. The dynamic loader's own strncmp does
# the same with 8-byte words while it expands $ORIGIN in a library's search
# path (seen when a test loads a library by path and then the module).
suppressions="$(cd "$build" && pwd)/valgrind.supp"
cat >"$suppressions" <<'EOF'
{
   glibc-avx2-wmemcmp-reads-whole-vectors
   Memcheck:Addr32
   fun:__wmemcmp_avx2_movbe
}
{
   ld.so-strncmp-reads-whole-words-of-rpath-entries
   Memcheck:Addr8
   fun:strncmp
   fun:is_dst
}
EOF

# GLib's own suppressions (libnm's GLib thread in the NetworkManager library's
# tests): GLib's type system and one-time caches live for the process.
extra_suppressions=()
if [ -f /usr/share/glib-2.0/valgrind/glib.supp ]; then
  extra_suppressions+=(--suppressions=/usr/share/glib-2.0/valgrind/glib.supp)
fi

programs=("$@")
if [ "${#programs[@]}" -eq 0 ]; then
  for path in "$build"/bin/*_tests; do
    [ -x "$path" ] && programs+=("$(basename "$path")")
  done
fi
if [ "${#programs[@]}" -eq 0 ]; then
  echo "valgrind: no test programs in $build/bin" >&2
  exit 1
fi

passed=()
failed=()
for program in "${programs[@]}"; do
  log="$build/valgrind-$program.log"
  start=$SECONDS
  status=0
  # The allocation-failure tests replace operator new in the program itself:
  # memcheck must leave those replacements in place (nouserintercepts) and
  # watch the malloc and free they call.
  # The real-NetworkManager suite makes network namespaces: it runs as root.
  # The modem suite's data-call cases need a kernel with PPP: here only its
  # cases for any kernel run (the build lists them), with the default's
  # exclusions after them.
  run=()
  program_filter=$filter
  case "$program" in
    nm_real_tests) run=("$PWD/tools/as-root.sh") ;;
    modem_real_tests)
      run=("$PWD/tools/as-root.sh")
      if [ -z "${VALGRIND_GTEST_FILTER:-}" ]; then
        program_filter="$(cat "$build/modem_real_tests.machine-cases")$filter"
      fi ;;
  esac
  (cd "$build/bin" && timeout 900 "${run[@]}" valgrind --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --soname-synonyms=somalloc=nouserintercepts \
    --fair-sched=yes --suppressions="$suppressions" "${extra_suppressions[@]}" \
    "./$program" --gtest_brief=1 --gtest_filter="$program_filter") >"$log" 2>&1 || status=$?
  errors=$(sed -n 's/^==[0-9]*== ERROR SUMMARY: //p' "$log" | tail -1)
  definite=$(sed -n 's/^==[0-9]*==  *definitely lost: //p' "$log" | tail -1)
  indirect=$(sed -n 's/^==[0-9]*==  *indirectly lost: //p' "$log" | tail -1)
  tests=$(grep -E '^\[  PASSED  \]' "$log" | tail -1 || true)
  echo "valgrind $program ($((SECONDS - start)) s): ${errors:-no summary}; definitely lost ${definite:-0 bytes}, indirectly lost ${indirect:-0 bytes}; ${tests:-no test result}"
  if [ "$status" -eq 0 ]; then
    passed+=("$program")
  else
    echo "valgrind $program: FAILED (exit $status); log $log" >&2
    grep -E '^\[  FAILED  \] .*\(' "$log" | head -10 >&2 || true
    failed+=("$program")
  fi
done
[ "${#failed[@]}" -eq 0 ] || echo "valgrind failed: ${failed[*]}"
echo "valgrind: ${#passed[@]} passed, ${#failed[@]} failed"
[ "${#failed[@]}" -eq 0 ]
