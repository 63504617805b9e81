#!/usr/bin/env bash
# Runs every suite: native tests on the host, under the sanitizers and on
# armhf under qemu-arm, the Java tests on the host and armhf JVMs, the
# examples on the simulated board (examples/button-led, a user's own JUnit
# test, on both), and the live page in a headless browser. Each suite's full
# output goes to build/test-logs/; the last line counts all tests together:
# "N passed, M failed".
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
logs=build/test-logs
mkdir -p "$logs"
total_pass=0
total_fail=0
status=0

# gtest_counts LOG -> "passed failed" from GoogleTest's closing lines.
gtest_counts() {
  local log=$1 pass fail
  pass=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$log" | tail -1)
  fail=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below:.*/\1/p' "$log" | tail -1)
  echo "${pass:-0} ${fail:-0}"
}

# Every suite runs in the background, side by side (they are independent
# processes); the reports follow in a fixed order once all have finished.
suites=()
start_suite() {
  local name=$1; shift
  ( "$@" >"$logs/$name.log" 2>&1; echo $? >"$logs/$name.rc" ) &
  suites+=("$name")
}

# java_counts LOG ABI -> "passed failed" from java-tests.sh's closing line.
java_counts() {
  local line pass fail
  line=$(grep -E "^java $2: [0-9]+ passed, [0-9]+ failed$" "$1" | tail -1)
  pass=$(echo "$line" | sed -n 's/.*: \([0-9]*\) passed.*/\1/p')
  fail=$(echo "$line" | sed -n 's/.* \([0-9]*\) failed$/\1/p')
  echo "${pass:-0} ${fail:-0}"
}

# example_counts LOG -> "passed failed" from examples.sh's closing line.
example_counts() {
  local pass fail
  read -r pass fail < <(sed -n 's/^examples: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' "$1" | tail -1)
  echo "${pass:-0} ${fail:-0}"
}

report() {
  local name=$1 pass=$2 fail=$3 rc=$4 log=$5
  total_pass=$((total_pass + pass))
  total_fail=$((total_fail + fail))
  if [ "$rc" -ne 0 ] || [ "$fail" -ne 0 ]; then
    status=1
    echo "== $name: $pass passed, $fail failed (exit $rc); failures from $log:"
    grep -E '^\[  FAILED  \]|Failure$|^.*: Failure|larkspur-sim:|✘|AddressSanitizer|runtime error' "$log" | head -60
  else
    echo "== $name: $pass passed"
  fi
}

start_suite native-host build/host/tests/native/larkspur_native_tests
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} UBSAN_OPTIONS=print_stacktrace=1 \
  start_suite native-asan build/asan/tests/native/larkspur_native_tests
start_suite native-armhf qemu-arm build/armhf/tests/native/larkspur_native_tests
for abi in host armhf; do
  start_suite "java-$abi" scripts/java-tests.sh "$abi"
  start_suite "button-led-$abi" scripts/button-led-example.sh "$abi"
done
start_suite packages scripts/package-check.sh
start_suite examples scripts/examples.sh
start_suite browser scripts/browser-test.sh
start_suite fuzz scripts/fuzz.sh --runs 400
wait

for name in "${suites[@]}"; do
  log="$logs/$name.log"
  rc=$(cat "$logs/$name.rc")
  case "$name" in
    java-*) read -r pass fail < <(java_counts "$log" "${name#java-}") ;;
    button-led-*) read -r pass fail < <(sed -n "s/^button-led ${name#button-led-}: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p" "$log" | tail -1; echo "0 0") ;;
    packages) read -r pass fail < <(sed -n 's/^package-check: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' "$log" | tail -1; echo "0 0") ;;
    examples) read -r pass fail < <(example_counts "$log") ;;
    browser) read -r pass fail < <(sed -n 's/^browser: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' "$log" | tail -1; echo "0 0") ;;
    fuzz) read -r pass fail < <(sed -n 's/^fuzz: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' "$log" | tail -1; echo "0 0") ;;
    *) read -r pass fail < <(gtest_counts "$log") ;;
  esac
  if [ "$rc" -ne 0 ] && [ "$fail" -eq 0 ]; then fail=1; fi   # crashed before its summary
  report "$name" "$pass" "$fail" "$rc" "$log"
done

echo "$total_pass passed, $total_fail failed"
exit $status
