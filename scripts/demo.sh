#!/usr/bin/env bash
# demo.sh: builds the host library, the jars and the examples, and runs the
# demos (BlinkDemo, PwmDemo, AdcDemo) in the host JVM on the simulated board
# (device mode unless LARKSPUR_SIM_MODE=memory). demo.sh --serve runs
# BlinkDemo slowly under larkspur-sim --serve --hold, with the live page's
# address printed first.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/settings.sh"
cd "$root"
jdk=$LARKSPUR_JDK_HOME
lib=$root/build/host
classes=$root/build/java/examples

log=$(mktemp)
trap 'rm -f "$log"' EXIT
make --no-print-directory -s host >"$log" 2>&1 || { cat "$log"; exit 1; }
scripts/java-jar.sh
jars=$root/build/java/larkspur.jar:$root/build/java/larkspur-sim.jar
mkdir -p "$classes"
"$jdk/bin/javac" --release 17 -Xlint:all -Werror -cp "$jars" -d "$classes" examples/BlinkDemo.java

if [ "${1:-}" = --serve ]; then
  echo "== BlinkDemo, slowly, on the simulated BeagleBone Black with its live page (Ctrl-C ends it)"
  exec "$lib/larkspur-sim" --serve --hold "$jdk/bin/java" -Djava.library.path="$lib:$lib/sim" \
    -cp "$jars:$classes" BlinkDemo --slow
fi
echo "== BlinkDemo on the simulated BeagleBone Black (${LARKSPUR_SIM_MODE:-device} mode)"
LD_PRELOAD=$lib/sim/liblarkspur-sim.so LARKSPUR_SIM_MODE=${LARKSPUR_SIM_MODE:-device} \
  "$jdk/bin/java" -Djava.library.path="$lib:$lib/sim" -cp "$jars:$classes" BlinkDemo

"$jdk/bin/javac" --release 17 -Xlint:all -Werror -cp "$jars" -d "$classes" examples/PwmDemo.java examples/AdcDemo.java
echo
echo "== PwmDemo on the simulated BeagleBone Black (${LARKSPUR_SIM_MODE:-device} mode)"
LD_PRELOAD=$lib/sim/liblarkspur-sim.so LARKSPUR_SIM_MODE=${LARKSPUR_SIM_MODE:-device} \
  "$jdk/bin/java" -Djava.library.path="$lib:$lib/sim" -cp "$jars:$classes" PwmDemo
echo
echo "== AdcDemo on the simulated BeagleBone Black (${LARKSPUR_SIM_MODE:-device} mode)"
LD_PRELOAD=$lib/sim/liblarkspur-sim.so LARKSPUR_SIM_MODE=${LARKSPUR_SIM_MODE:-device} \
  "$jdk/bin/java" -Djava.library.path="$lib:$lib/sim" -cp "$jars:$classes" AdcDemo
