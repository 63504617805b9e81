#!/usr/bin/env bash
# button-led-example.sh <host|armhf>: examples/button-led as a user runs it, so it
# never rots: compiled against the jars, its JUnit test run on the simulated
# board through larkspur-sim, and the program itself run with the stimulus
# file beside it and a waveform file, whose LED edges are then checked. The
# last line is "button-led <abi>: N passed, M failed".
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/jvm-abi.sh" "${1:-}"
source "$(dirname "${BASH_SOURCE[0]}")/tally.sh"
jars=$root/build/java/larkspur.jar:$root/build/java/larkspur-sim.jar
out=$root/build/button-led/$abi
tally "button-led $abi"

scripts/java-jar.sh || { failed=1; finish; }
rm -rf "$out"; mkdir -p "$out/classes"
"$jdk/bin/javac" --release 17 -Xlint:all -Werror -encoding UTF-8 -cp "$jars:$junit" -d "$out/classes" \
    examples/button-led/*.java || { failed=1; finish; }

# The user's JUnit test, on the simulated board.
"$lib/larkspur-sim" "$java" -XX:+UseSerialGC -Djava.library.path="$lib:$lib/sim" -cp "$junit:$jars:$out/classes" \
    org.junit.platform.console.ConsoleLauncher --disable-banner --disable-ansi-colors --details=tree \
    --select-class ButtonLedTest >"$out/junit.log" 2>&1
rc=$?
cat "$out/junit.log"
console_counts "$out/junit.log" "$rc"

# The program itself, its button pressed twice by the stimulus file: the
# waveform file shows the LED going on at the first press, off at the
# second, and nothing else. Where a release falls against the LED's edge
# is not checked: the program polls every millisecond, and a machine this
# loaded may hold it back for longer than a press lasts.
"$lib/larkspur-sim" --stimulus examples/button-led/presses.txt --vcd "$out/run.vcd" --vcd-pins P8_12,P9_15 \
    "$java" -XX:+UseSerialGC -Djava.library.path="$lib:$lib/sim" -cp "$jars:$out/classes" ButtonLed 1000 \
    >"$out/run.log" 2>&1
result "ButtonLed under --stimulus exits 0" $?
# Ids from the declarations, then every change after them: "P8_12=1 P9_15=0 ...".
# (Read at 1 MHz: the file's nanoseconds at 1 GHz would be a billion samples a second.)
changes=$(sigrok-cli -I vcd:downsample=1000 -i "$out/run.vcd" -O vcd 2>/dev/null | awk '
  $1 == "$var" { name[$4] = $5 }
  /^#/ { for (i = 2; i <= NF; ++i) { id = substr($i, 2); v = substr($i, 1, 1)
           if (id in last && last[id] != v) printf "%s=%s ", name[id], v; last[id] = v } }')
presses=$(grep -o 'P9_15=.' <<<"$changes" | tr '\n' ' ')
[ "$presses" = "P9_15=1 P9_15=0 P9_15=1 P9_15=0 " ] && [ "${changes//P9_15=0 /}" = "P9_15=1 P8_12=1 P9_15=1 P8_12=0 " ]
result "waveform of the run, read by sigrok-cli: ${changes:-nothing}" $?
finish
