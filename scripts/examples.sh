#!/usr/bin/env bash
# examples.sh: builds examples/ and runs each example on the simulated board
# (host JVM, device mode), so none of them rots. An example passes when it
# exits 0; each one checks what it got itself. Output of each run:
# build/examples/<name>.log. The last line is "examples: N passed, M failed".
set -uo pipefail
# The host JVM: java, jdk, root, lib and the locale; moves to root.
source "$(dirname "${BASH_SOURCE[0]}")/jvm-abi.sh" host
out=$root/build/examples
classes=$out/classes
jars=$root/build/java/larkspur.jar:$root/build/java/larkspur-sim.jar
passed=0 failed=0

fail_all() { echo "examples: $*" >&2; echo "examples: 0 passed, 1 failed"; exit 1; }

scripts/java-jar.sh || fail_all "the jars did not build"
rm -rf "$classes"; mkdir -p "$classes"
"$jdk/bin/javac" --release 17 -Xlint:all -Werror -encoding UTF-8 -cp "$jars" -d "$classes" examples/*.java \
  || fail_all "the Java examples did not compile"

# The native examples, built against the host library.
cc -Wall -Wextra -Werror -Ilinux examples/eeprom_write.c -L"$lib" -llarkspur -Wl,-rpath,"$lib" \
   -o "$out/eeprom_write" || fail_all "examples/eeprom_write.c did not build"
cc -Wall -Wextra -Werror -Iboard examples/blink.c -L"$lib" -llarkspur -Wl,-rpath,"$lib" \
   -o "$out/blink" || fail_all "examples/blink.c did not build"

# run NAME COMMAND...: one example, on the simulated board (COMMAND starts
# with larkspur-sim, or larkspur-sim is put in front of it).
run() {
  local name=$1; shift
  [ "$1" = "$lib/larkspur-sim" ] || set -- "$lib/larkspur-sim" "$@"
  if timeout 120 "$@" >"$out/$name.log" 2>&1; then
    echo "== example $name: passed"
    passed=$((passed + 1))
  else
    echo "== example $name: FAILED (exit $?); its output:"
    sed 's/^/   /' "$out/$name.log"
    failed=$((failed + 1))
  fi
}

java=("$jdk/bin/java" -XX:+UseSerialGC -Djava.library.path="$lib:$lib/sim" -cp "$jars:$classes")
run SerialEcho "${java[@]}" SerialEcho
run SpiLoopback "$lib/larkspur-sim" --spidev /dev/spidev1.0 "${java[@]}" SpiLoopback /dev/spidev1.0
run I2cEeprom "$lib/larkspur-sim" --i2c /dev/i2c-2 "${java[@]}" I2cEeprom
run eeprom_write "$lib/larkspur-sim" --i2c /dev/i2c-2 "$out/eeprom_write" /dev/i2c-2 0x50 16 hello
run blink "$out/blink"
run BlinkDemo "${java[@]}" BlinkDemo
run PwmDemo "${java[@]}" PwmDemo
run AdcDemo "${java[@]}" AdcDemo
run InterruptWait "${java[@]}" InterruptWait
run MemoryMap "${java[@]}" MemoryMap

echo "examples: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
