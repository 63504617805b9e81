#!/usr/bin/env bash
# Runs every suite: native tests on the host, under the sanitizers and on
# armhf under qemu-arm, the Java tests on the host and armhf JVMs, the
# examples on the simulated board (examples/button-led, a user's own JUnit
# test, on both; examples/maven, a user's Maven project), the live page in
# a headless browser and the commands the documentation quotes. Each suite's
# full output goes to build/test-logs/; the last line counts all tests
# together: "N passed, M failed".
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
logs=build/test-logs
mkdir -p "$logs"
total_pass=0
total_fail=0
status=0

source scripts/settings.sh

# The suites, one line each, in the order they are reported:
#   suite NAME COUNTER COMMAND...
# COUNTER says where the suite's counts are: "gtest" (GoogleTest's closing
# lines), or the PREFIX of its last line "PREFIX: N passed, M failed".
# Every suite runs in the background, side by side (they are independent
# processes); the reports follow once all have finished.
suites=()
declare -A counter
suite() {
  local name=$1 count=$2; shift 2
  ( "$@" >"$logs/$name.log" 2>&1; echo $? >"$logs/$name.rc" ) &
  suites+=("$name")
  counter[$name]=$count
}
asan_env=(env ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" UBSAN_OPTIONS=print_stacktrace=1)

suite native-host     gtest             build/host/tests/native/larkspur_native_tests
suite native-asan     gtest             "${asan_env[@]}" build/asan/tests/native/larkspur_native_tests
suite native-armhf    gtest             "$LARKSPUR_QEMU_ARM" build/armhf/tests/native/larkspur_native_tests
suite java-host       "java host"       scripts/java-tests.sh host
suite button-led-host "button-led host" scripts/button-led-example.sh host
suite java-armhf      "java armhf"      scripts/java-tests.sh armhf
suite button-led-armhf "button-led armhf" scripts/button-led-example.sh armhf
suite packages        package-check     scripts/package-check.sh
suite examples        examples          scripts/examples.sh
suite maven-example   maven             scripts/maven-example.sh
suite browser         browser           scripts/browser-test.sh
suite fuzz            fuzz              scripts/fuzz.sh --runs 400
suite docs            docs              scripts/docs-check.sh
wait

# gtest_counts LOG -> "passed failed" from GoogleTest's closing lines.
gtest_counts() {
  local log=$1 pass fail
  pass=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$log" | tail -1)
  fail=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below:.*/\1/p' "$log" | tail -1)
  echo "${pass:-0} ${fail:-0}"
}

# line_counts LOG PREFIX -> "passed failed" from the last "PREFIX: N passed, M failed".
line_counts() {
  local pass fail
  read -r pass fail < <(grep -aE "^$2: [0-9]+ passed, [0-9]+ failed$" "$1" | tail -1 |
                        sed 's/.*: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/')
  echo "${pass:-0} ${fail:-0}"
}

report() {
  local name=$1 pass=$2 fail=$3 rc=$4 log=$5
  total_pass=$((total_pass + pass))
  total_fail=$((total_fail + fail))
  if [ "$rc" -ne 0 ] || [ "$fail" -ne 0 ]; then
    status=1
    echo "== $name: $pass passed, $fail failed (exit $rc); failures from $log:"
    grep -E '^\[  FAILED  \]|Failure$|^.*: Failure|larkspur-sim:|✘|AddressSanitizer|runtime error|^FAIL |FAILED|<<< FAILURE|^not ok |^     \| ' "$log" | head -60
  else
    echo "== $name: $pass passed"
  fi
}

for name in "${suites[@]}"; do
  log="$logs/$name.log"
  rc=$(cat "$logs/$name.rc")
  if [ "${counter[$name]}" = gtest ]; then
    read -r pass fail < <(gtest_counts "$log")
  else
    read -r pass fail < <(line_counts "$log" "${counter[$name]}")
  fi
  if [ "$rc" -ne 0 ] && [ "$fail" -eq 0 ]; then fail=1; fi   # crashed before its summary
  report "$name" "$pass" "$fail" "$rc" "$log"
done

echo "$total_pass passed, $total_fail failed"
exit $status
