#!/usr/bin/env bash
# soak.sh: long runs on the simulated board (host, device mode), each line
# with resident memory, open descriptors and mappings before and after:
#   10,000 ADC timer runs in a row in one JVM (it must not die),
#   10,000 stopWait/waitForInterrupt cycles (descriptors flat),
#   100,000 serial write/read round trips over a pty (nothing lost or reordered),
#   1,000 NativePwm setup/teardown cycles (TARNA_PWM_Init/Release; mappings
#   and descriptors flat), 1,000 NativeAdc setups and 1,000 TARNA_McSPI_Init
#   calls (their windows mapped once: mappings flat);
#   then a mixed run of every block at once, one thread each (GPIO, mmap,
#   epoll, PWM, ADC, SPI, I2C, serial), for 10 minutes, its figures printed
#   every 10 s (descriptors, mappings and resident memory must stay flat).
# Counts can be changed: SOAK_ADC, SOAK_WAITS, SOAK_TRIPS, SOAK_PWM, SOAK_INITS;
# the mixed run's seconds with the first argument or SOAK_MIXED (0 skips it),
# its interval with SOAK_INTERVAL: scripts/soak.sh 60 (make soak ARGS=60).
# The last line is "soak: N passed, M failed".
set -uo pipefail
# The host JVM: java, jdk, root, lib and the locale; moves to root.
source "$(dirname "${BASH_SOURCE[0]}")/jvm-abi.sh" host
out=$root/build/soak
jars=$root/build/java/larkspur.jar:$root/build/java/larkspur-sim.jar
passed=0 failed=0
mkdir -p "$out/classes"
scripts/java-jar.sh || { echo "soak: the jars did not build"; echo "soak: 0 passed, 1 failed"; exit 1; }
"$jdk/bin/javac" --release 17 -Xlint:all -Werror -encoding UTF-8 -cp "$jars" -d "$out/classes" soak/Soak.java soak/ProcessCounts.java \
    soak/MixedSoak.java &&
  cc -O2 -Wall -Wextra -Werror -Iboard soak/mcspi_soak.c -L"$lib" -llarkspur -Wl,-rpath,"$lib" -o "$out/mcspi_soak" ||
  { echo "soak: the soak programs did not build"; echo "soak: 0 passed, 1 failed"; exit 1; }

t0=$SECONDS
if "$lib/larkspur-sim" "$jdk/bin/java" -XX:+UseSerialGC -Djava.library.path="$lib:$lib/sim" -cp "$jars:$out/classes" \
     Soak "${SOAK_ADC:-10000}" "${SOAK_WAITS:-10000}" "${SOAK_TRIPS:-100000}" "${SOAK_PWM:-1000}" "${SOAK_INITS:-1000}" \
     >"$out/java.log" 2>&1; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi
grep -E '  (ok|FAILED)|^  \.\.\. of them' "$out/java.log" || { echo "-- the soak JVM died (exit $?); end of build/soak/java.log:"; tail -20 "$out/java.log"; }
echo "   (JVM: $((SECONDS - t0)) s)"
if "$lib/larkspur-sim" "$out/mcspi_soak" "${SOAK_INITS:-1000}" >"$out/mcspi.log" 2>&1; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi
grep -E '  (ok|FAILED)' "$out/mcspi.log" || tail -5 "$out/mcspi.log"
mixed=${1:-${SOAK_MIXED:-600}}
if [ "$mixed" -gt 0 ]; then
  t0=$SECONDS
  # Figures as they come, also kept in build/soak/mixed.log (standard error;
  # standard output, what the library prints on every pin direction and PWM
  # setting, is dropped). The heap has its full size from the start and every
  # page of it is touched then (a heap filled slowly, as on a loaded
  # machine, would grow the resident memory through the whole run), so that
  # resident memory that grows is the library's or the simulator's.
  if "$lib/larkspur-sim" "$jdk/bin/java" -XX:+UseSerialGC -Xms256m -Xmx256m -XX:+AlwaysPreTouch \
       -Djava.library.path="$lib:$lib/sim" \
       -cp "$jars:$out/classes" MixedSoak "$mixed" "${SOAK_INTERVAL:-10}" 2>&1 >/dev/null |
       tee "$out/mixed.log" | grep -E '^(mixed run|  )'; [ "${PIPESTATUS[0]}" -eq 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    grep -q '  mixed run:' "$out/mixed.log" ||
      { echo "-- the mixed soak JVM died; end of build/soak/mixed.log:"; tail -20 "$out/mixed.log"; }
  fi
  echo "   (mixed JVM: $((SECONDS - t0)) s)"
fi
echo "soak: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
