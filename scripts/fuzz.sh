#!/usr/bin/env bash
# fuzz.sh [SECONDS | --runs N]: the fuzzers.
#   Native: build/fuzz/fuzz/larkspur_native_fuzz (libFuzzer, clang, host
#   only), seeded from fuzz/corpus/native; new inputs it keeps land in
#   build/fuzz/corpus, inputs that failed in build/fuzz/crashes/.
#   Java: the JUnit class NativesFuzzTest in a host JVM on the simulated
#   board, for the same time (or its fixed number of calls with --runs).
# SECONDS (default 60) runs each for that long; --runs N runs only the
# native one, N inputs in all, the seed corpus first, with a fixed seed (what
# ./run test does; its Java suites run NativesFuzzTest's fixed count of
# calls on both ABIs). The last line is "fuzz: N passed, M failed".
set -uo pipefail
export LC_ALL=C.UTF-8
source "$(dirname "${BASH_SOURCE[0]}")/settings.sh"
cd "$root"
seconds=60 runs=
case "${1:-}" in
  --runs) runs=${2:?--runs needs a count} ;;
  '') ;;
  *) seconds=$1 ;;
esac
out=$root/build/fuzz
bin=$out/fuzz/larkspur_native_fuzz
passed=0 failed=0

if [ ! -x "$bin" ] || [ -n "$(find board linux sim fuzz -newer "$bin" -name '*.[ch]*' | head -1)" ]; then
  scripts/configure.sh fuzz >/dev/null &&
    make --no-print-directory -s -C "$out" -j"${JOBS:-$(nproc)}" larkspur_native_fuzz ||
    { echo "fuzz: the native fuzzer did not build"; echo "fuzz: 0 passed, 1 failed"; exit 1; }
fi

# New inputs go to the first directory: the kept corpus, or for a fixed
# count one emptied each time (so a check takes as long every time).
opts=(-len_control=0 -max_len=4096 -artifact_prefix="$out/crashes/" -print_final_stats=1)
if [ -n "$runs" ]; then
  corpus=$out/check-corpus
  rm -rf "$corpus"
  opts+=(-runs="$runs" -seed=1)
else
  corpus=$out/corpus
  opts+=(-max_total_time="$seconds")
fi
mkdir -p "$corpus" "$out/crashes"
if [ -n "$runs" ]; then
  echo "== native fuzzer: $runs inputs, the seed corpus first"
else
  echo "== native fuzzer: $seconds s, from the seed corpus and build/fuzz/corpus"
fi
if ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
   "$bin" "${opts[@]}" "$corpus" fuzz/corpus/native >"$out/native.log" 2>&1; then
  grep -E '^stat::number_of_executed_units|^stat::average_exec_per_sec|^#[0-9]+ *DONE' "$out/native.log"
  passed=$((passed + 1))
else
  echo "-- native fuzzer FAILED; end of build/fuzz/native.log:"
  tail -n 60 "$out/native.log"
  failed=$((failed + 1))
fi

if [ -z "$runs" ]; then
  echo "== Java fuzzer: $seconds s"
  if LARKSPUR_JAVA_ONLY=fuzz LARKSPUR_JVM_OPTS="-Dlarkspur.fuzz.seconds=$seconds" \
     scripts/java-tests.sh host >"$out/java.log" 2>&1; then
    grep -aoE 'fuzz: [0-9]+ calls.*' build/java/host/fuzz.log | head -1
    passed=$((passed + 1))
  else
    echo "-- Java fuzzer FAILED; end of build/fuzz/java.log:"
    tail -n 60 "$out/java.log"
    failed=$((failed + 1))
  fi
fi
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
