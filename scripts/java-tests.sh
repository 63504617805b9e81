#!/usr/bin/env bash
# java-tests.sh <host|armhf>: the JUnit 5 tests of tests/java, in real JVMs on
# the simulated board (the simulator preloaded, -Djava.library.path at
# build/<abi>). On armhf the JVM runs under qemu-arm, preloaded with
# `qemu-arm -E LD_PRELOAD=...` (never through the host's own LD_PRELOAD).
#
# JVMs: one per test class tagged @Tag("process:NAME") (the board maps once
# per process), one for every other class, and once more for the classes
# tagged @Tag("jsig") with the JDK's libjsig.so preloaded in front of the
# simulator. The last line is "java <abi>: N passed, M failed"; the exit status
# is non-zero on any failure.
#
# Simulator mode: device (register models), or memory with
# LARKSPUR_SIM_MODE=memory. LARKSPUR_JAVA_ONLY=NAME runs the one JVM of the
# classes tagged @Tag("process:NAME"), with LARKSPUR_JVM_OPTS (system
# properties) added to its command line (scripts/fuzz.sh does).
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/jvm-abi.sh" "${1:-}"
source "$(dirname "${BASH_SOURCE[0]}")/tally.sh"
sim=$lib/sim/liblarkspur-sim.so
# Test-only natives and a sleep that tests hold and release, preloaded behind
# the simulator.
testing=$lib/testing/liblarkspur-testing.so
jsig=$(dirname "$(dirname "$java")")/lib/libjsig.so
mode=${LARKSPUR_SIM_MODE:-device}
out=$root/build/java/$abi

for f in "$lib/liblarkspur.so" "$sim" "$testing"; do
  [ -f "$f" ] || { echo "java-tests: $f is missing (make $abi)" >&2; echo "java $abi: 0 passed, 1 failed"; exit 1; }
done
scripts/java-jar.sh || { echo "java $abi: 0 passed, 1 failed"; exit 1; }

# Test classes are ABI-neutral bytecode: compiled once, with the host JDK,
# into a jar (the 32-bit JVM under qemu-arm cannot list directories whose
# entries carry 64-bit offsets, so JUnit scans a jar, not a directory).
classes=$root/build/java/tests
testjar=$root/build/java/larkspur-tests.jar
jars=$root/build/java/larkspur.jar:$root/build/java/larkspur-sim.jar
mapfile -t sources < <(find tests/java/src -name '*.java' | sort)
stamp=$classes/.built
mkdir -p "$root/build/java"
exec 9>"$root/build/java/.tests.lock"
flock 9
if [ ! -f "$stamp" ] || [ -n "$(find tests/java/src "$root"/build/java/larkspur{,-sim}.jar -newer "$stamp")" ]; then
  rm -rf "$classes"; mkdir -p "$classes"
  "$jdk/bin/javac" --release 17 -Xlint:all -Xlint:-processing -Werror -encoding UTF-8 \
      -cp "$jars:$junit" \
      -d "$classes" "${sources[@]}" || { echo "java $abi: 0 passed, 1 failed"; exit 1; }
  "$jdk/bin/jar" --create --file "$testjar" -C "$classes" . || { echo "java $abi: 0 passed, 1 failed"; exit 1; }
  touch "$stamp"
fi
exec 9>&-

mkdir -p "$out"
rm -f "$out"/*.log "$out"/*.rc "$out"/*.what

# start NAME PRELOAD LAUNCHER-ARGS...: one JVM, in the background; the JVMs
# are independent processes, so they run side by side.
names=()
start() {
  local name=$1 preload=$2; shift 2
  local jvm=(-XX:+UseSerialGC -XX:ErrorFile="$out/hs_err_$name.log" ${LARKSPUR_JVM_OPTS:-}
             -Djava.library.path="$lib:$lib/sim:$lib/testing" -cp "$junit:$jars:$testjar"
             org.junit.platform.console.ConsoleLauncher --disable-banner --disable-ansi-colors
             --details=tree --include-engine junit-jupiter --fail-if-no-tests
             --scan-class-path "$testjar" "$@")
  echo "${preload:+preload $(basename "${preload%%:*}")}" >"$out/$name.what"
  (
    t0=$SECONDS
    if [ "$abi" = host ]; then
      LD_PRELOAD=$preload LARKSPUR_SIM_MODE=$mode "$java" "${jvm[@]}" >"$out/$name.log" 2>&1
    else
      "$LARKSPUR_QEMU_ARM" -E LD_PRELOAD="$preload" -E LARKSPUR_SIM_MODE="$mode" "$java" "${jvm[@]}" >"$out/$name.log" 2>&1
    fi
    echo "$? $((SECONDS - t0))" >"$out/$name.rc"
  ) &
  names+=("$name")
}

# report NAME: its test tree, and its counts added to the totals.
report() {
  local name=$1 log=$out/$1.log rc secs ok bad ab
  read -r rc secs <"$out/$name.rc"
  echo "== $abi: $name JVM ($mode mode$(sed 's/^./, &/' "$out/$name.what"))"
  ok=$(console_count successful "$log") bad=$(console_count failed "$log") ab=$(console_count aborted "$log")
  sed -n '/^╷/,/^Test run finished/p' "$log" | grep -v '^Test run finished'
  if [ -z "$ok" ] || [ -z "$bad" ]; then
    # The JVM died (or never ran the tests): show why, count it as a failure.
    echo "-- $name: no test summary (exit $rc); end of its output:"
    tail -n 30 "$log"
    ok=0 bad=1 ab=0
  elif [ "$rc" -ne 0 ] && [ "$bad" -eq 0 ]; then
    echo "-- $name: exit $rc although no test failed; end of its output:"
    tail -n 30 "$log"
    bad=1
  fi
  passed=$((passed + ok)) failed=$((failed + bad)) skipped=$((skipped + ${ab:-0}))
  echo "-- $name: $ok passed, $bad failed$([ "${ab:-0}" -gt 0 ] && echo ", $ab skipped") ($secs s)"
}

mapfile -t processes < <(grep -rhoE '@Tag\("process:[A-Za-z0-9_-]+"\)' tests/java/src | sed 's/.*"process:\(.*\)".*/\1/' | sort -u)
exclude=()
if [ -n "${LARKSPUR_JAVA_ONLY:-}" ]; then
  processes=("$LARKSPUR_JAVA_ONLY")
fi
for p in "${processes[@]}"; do
  start "$p" "$sim:$testing" --include-tag "process:$p"
  exclude+=(--exclude-tag "process:$p")
done
[ -z "${LARKSPUR_JAVA_ONLY:-}" ] && start shared "$sim:$testing" "${exclude[@]}"
if [ -z "${LARKSPUR_JAVA_ONLY:-}" ] && grep -rqF '@Tag("jsig")' tests/java/src; then
  start jsig "$jsig:$sim:$testing" --include-tag jsig "${exclude[@]}"
fi
wait
passed=0 failed=0 skipped=0
for n in "${names[@]}"; do
  report "$n"
done

[ "$skipped" -gt 0 ] && echo "java $abi: $skipped skipped ($mode mode)"
echo "java $abi: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
