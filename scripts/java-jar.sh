#!/usr/bin/env bash
# Builds the Java side the natives bind to, with the pinned JDK 17:
#   build/java/larkspur.jar      the nine native classes and NativePollResult (java/)
#   build/java/larkspur-sim.jar  SimBoard, the simulated board seen from Java (sim/api/java/)
# Rebuilds a jar only when one of its sources is newer.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/settings.sh"
jdk=$LARKSPUR_JDK_HOME
out=$root/build/java

build_jar() {  # jar source-dir [classpath [javac flags]]
  local jar=$1 src=$2 cp=${3:-} flags=${4:-}
  local sources
  mapfile -t sources < <(find "$src" -name '*.java' | sort)
  if [ -f "$jar" ] && [ -z "$(find "$src" -name '*.java' -newer "$jar")" ]; then
    return 0
  fi
  local classes
  classes=$(mktemp -d "$out/classes.XXXXXX")
  "$jdk/bin/javac" --release 17 -Xlint:all -Werror -encoding UTF-8 ${cp:+-cp "$cp"} $flags -d "$classes" "${sources[@]}"
  "$jdk/bin/jar" --create --file "$jar.tmp" -C "$classes" .
  mv "$jar.tmp" "$jar"
  rm -rf "$classes"
}

mkdir -p "$out"
# The host and armhf suites may build at the same time.
exec 9>"$out/.jar.lock"
flock 9
build_jar "$out/larkspur.jar" "$root/java"
# SimBoard is a supported API for users' tests: every public member documented.
build_jar "$out/larkspur-sim.jar" "$root/sim/api/java" "" -Xdoclint:all/protected
