#!/usr/bin/env bash
# tools/test.sh's closing lines and exit status count every leg, with
# stand-ins for what the legs run (tests/tools/standins.sh): the real ctest
# over test lists written here, the real tools/fuzz.sh over stand-in fuzz
# targets and the real tools/valgrind.sh over stand-in test programs and a
# stand-in valgrind. Each case plants one kind of failure (a test, a fuzz
# target, a Valgrind suite, a preset that does not build, the package step)
# and checks the last line ("total: N passed, N failed"), the line before it
# (what failed) and the exit status.
#   test_summary.sh REPO SCRATCH
set -euo pipefail
repo=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/tmp"
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch/tmp
. "$repo/tests/tools/standins.sh"
standins_make "$repo" "$scratch"
copy=$scratch/copy
export STANDIN_LOG=$scratch/log

# The legs: two ctest presets with test lists of their own (a test fails
# when "<preset>:<test>" is in STANDIN_CTEST_FAIL), two fuzz targets and two
# test programs for Valgrind (failing when named in STANDIN_FUZZ_FAIL, or in
# STANDIN_VALGRIND_FAIL for the stand-in valgrind).
cat >"$copy/CMakePresets.json" <<'JSON'
{
  "version": 6,
  "configurePresets": [
    {"name": "linux", "binaryDir": "${sourceDir}/build/linux"},
    {"name": "windows", "binaryDir": "${sourceDir}/build/windows"}
  ],
  "testPresets": [
    {"name": "linux", "configurePreset": "linux"},
    {"name": "windows", "configurePreset": "windows"}
  ]
}
JSON
ctest_tests() {
  local preset=$1 test
  shift
  mkdir -p "$copy/build/$preset"
  for test in "$@"; do
    printf 'add_test(%s "/bin/sh" "-c" "case \\" $STANDIN_CTEST_FAIL \\" in *\\" %s:%s \\"*) exit 1 ;; esac")\n' \
      "$test" "$preset" "$test"
  done >"$copy/build/$preset/CTestTestfile.cmake"
}
ctest_tests linux module_tests support_tests contract_tests
ctest_tests windows module_tests demo_default_timeline
mkdir -p "$copy/build/fuzz/bin" "$copy/build/linux/bin"
for target in conversion connect; do
  cat >"$copy/build/fuzz/bin/fuzz_$target" <<STANDIN
#!/bin/sh
echo "stat::number_of_executed_units: 100"
case " \$STANDIN_FUZZ_FAIL " in *" $target "*) echo "==1==ERROR: planted"; exit 1 ;; esac
STANDIN
done
for program in module_tests support_tests; do
  printf '#!/bin/sh\necho "[  PASSED  ] 3 tests."\n' >"$copy/build/linux/bin/$program"
done
chmod 0755 "$copy"/build/*/bin/*
legs=(linux windows fuzz valgrind)

failed=0
# check <case> <exit status> <line before the last> <last line> <env ...>
check() {
  local name=$1 want=$2 before=$3 last=$4 status=0
  shift 4
  : >"$STANDIN_LOG"
  env -u SUDO_USER -u CI PATH="$scratch/fake:$PATH" SUDO_STANDIN=ok "$@" "$copy/tools/test.sh" "${legs[@]}" \
    >"$scratch/out" 2>&1 </dev/null || status=$?
  local got_last got_before
  got_last=$(tail -n 1 "$scratch/out")
  got_before=$(tail -n 2 "$scratch/out" | head -n 1)
  if [ "$status" -ne "$want" ] || [ "$got_last" != "$last" ] || [ "$got_before" != "$before" ]; then
    echo "FAIL: $name: exit status $status (expected $want); the closing lines:"
    echo "  got:      $got_before"
    echo "            $got_last"
    echo "  expected: $before"
    echo "            $last"
    echo "--- output:"
    cat "$scratch/out"
    failed=1
  fi
}

check "every leg passes" 0 "failed: none (linux windows fuzz valgrind)" "total: 9 passed, 0 failed"
check "a ctest test fails" 1 "failed: linux: support_tests" "total: 8 passed, 1 failed" \
  STANDIN_CTEST_FAIL="linux:support_tests"
check "tests of two ctest legs and a fuzz target fail" 1 \
  "failed: linux: module_tests contract_tests; windows: demo_default_timeline; fuzz: connect" \
  "total: 5 passed, 4 failed" \
  STANDIN_CTEST_FAIL="linux:module_tests linux:contract_tests windows:demo_default_timeline" STANDIN_FUZZ_FAIL=connect
check "a fuzz target fails" 1 "failed: fuzz: conversion" "total: 8 passed, 1 failed" STANDIN_FUZZ_FAIL=conversion
check "a Valgrind suite fails" 1 "failed: valgrind: support_tests" "total: 8 passed, 1 failed" \
  STANDIN_VALGRIND_FAIL=support_tests
check "a ctest preset does not build" 1 "failed: windows (the build failed)" "total: 7 passed, 1 failed" \
  STANDIN_BROKEN=windows
check "the fuzz build fails" 1 "failed: fuzz (tools/fuzz.sh ended (exit 1) without its count)" \
  "total: 7 passed, 1 failed" STANDIN_BROKEN=fuzz
# The package step fails: counted, and the legs' scripts, which run it too,
# end without their counts.
check "the package step fails" 1 \
  "failed: packages (tools/install-deps.sh failed); fuzz (tools/fuzz.sh ended (exit 1) without its count); valgrind (tools/valgrind.sh ended (exit 1) without its count)" \
  "total: 5 passed, 3 failed" STANDIN_DEPS=fail
chmod a-x "$copy/tools/valgrind.sh"
check "a leg's script lacks its run bit" 1 \
  "failed: valgrind (tools/valgrind.sh lacks its run bit (chmod +x tools/valgrind.sh))" "total: 7 passed, 1 failed"
chmod a+x "$copy/tools/valgrind.sh"

[ "$failed" -eq 0 ] && echo "test.sh: every leg counted in its closing lines and exit status"
exit "$failed"
