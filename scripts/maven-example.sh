#!/usr/bin/env bash
# maven-example.sh: examples/maven as a user builds it: Debian's Maven,
# offline, with Debian's packaged plugins (examples/maven/debian-settings.xml),
# runs its JUnit tests on the simulated board (Surefire starting the test JVM
# with the simulator preloaded). Then the same test classes with the plain
# JUnit console launcher, with the same preload and library path, and once
# without the simulator, where SimBoardExtension must skip them all. The
# last line is "maven: N passed, M failed".
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/jvm-abi.sh" host
source "$(dirname "${BASH_SOURCE[0]}")/tally.sh"
out=$root/build/maven-example
tally maven

scripts/java-jar.sh || { failed=1; finish; }
rm -rf "$out"; mkdir -p "$out"
command -v mvn >/dev/null || { echo "maven-example: mvn is missing (scripts/install-deps.sh)"; failed=1; finish; }

# Maven: Surefire's own summary counts the tests.
JAVA_HOME=$jdk mvn -o -B -s examples/maven/debian-settings.xml -f examples/maven/pom.xml \
    -Dlarkspur.lib="$lib" -Dlarkspur.jars="$root/build/java" -Dexample.build="$out/target" test \
    </dev/null >"$out/maven.log" 2>&1
rc=$?
cat "$out/maven.log"; echo
summary=$(grep -aE '^\[(INFO|ERROR|WARNING)\] Tests run: [0-9]+, Failures: [0-9]+, Errors: [0-9]+, Skipped: [0-9]+$' \
          "$out/maven.log" | tail -1)
read -r run fails errors skips < <(echo "$summary" | sed 's/.*Tests run: \([0-9]*\), Failures: \([0-9]*\), Errors: \([0-9]*\), Skipped: \([0-9]*\)/\1 \2 \3 \4/')
if [ -z "$summary" ] || [ "${run:-0}" -eq 0 ]; then
  echo "maven-example: Surefire ran no test (exit $rc)"
  failed=$((failed + 1))
else
  passed=$((passed + run - fails - errors - skips)) failed=$((failed + fails + errors))
  [ "$rc" -ne 0 ] && [ $((fails + errors)) -eq 0 ] && failed=$((failed + 1))
  [ "$skips" -eq 0 ]
  result "Surefire skipped none of the tests" $?
fi
# Surefire 2.22 carries its reports over the test JVM's standard output:
# anything else written there is lost and dumped as corrupt.
! ls "$out"/target/surefire-reports/*.dumpstream >/dev/null 2>&1
result "no corrupt stream in Surefire's channel" $?

# The same classes with the plain console launcher.
cp="$junit:$root/build/java/larkspur.jar:$root/build/java/larkspur-sim.jar:$out/target/classes:$out/target/test-classes"
launch() {  # launch PRELOAD LOG
  LD_PRELOAD=$1 "$java" -XX:+UseSerialGC -Djava.library.path="$lib:$lib/sim" -Dlarkspur.sim.reports="$out/launcher" \
      -cp "$cp" org.junit.platform.console.ConsoleLauncher --disable-banner --disable-ansi-colors --details=tree \
      --select-package com.example.dimmer >"$2" 2>&1
}
launch "$lib/sim/liblarkspur-sim.so" "$out/launcher.log"
rc=$?
cat "$out/launcher.log"
console_counts "$out/launcher.log" "$rc"

launch "" "$out/unsimulated.log"
rc=$?
cat "$out/unsimulated.log"
[ "$rc" -eq 0 ] && [ "$(console_count successful "$out/unsimulated.log")" = 0 ] &&
  [ "$(console_count failed "$out/unsimulated.log")" = 0 ] &&
  [ "$(console_count started "$out/unsimulated.log")" = 0 ] &&
  grep -q "DimmerTest ↷ not on the simulated board: the simulator does not answer /dev/mem" "$out/unsimulated.log"
result "without the simulator the launcher skips DimmerTest" $?
finish
