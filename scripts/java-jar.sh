#!/usr/bin/env bash
# Builds the Java side the natives bind to, with the pinned JDK 17:
#   build/java/larkspur.jar      the nine native classes and NativePollResult (java/)
#   build/java/larkspur-sim.jar  SimBoard, the simulated board seen from Java, and its
#                                JUnit 5 extension (sim/api/java/)
# Each manifest names the version and the licence. Rebuilds a jar only when
# one of its sources is newer.
#   scripts/java-jar.sh [--javadoc]   --javadoc also writes the API
#                                     documentation of both to build/java/api/{java,simboard}
# LARKSPUR_JAVA_OUT moves build/java elsewhere (the Debian build uses its own).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/settings.sh"
jdk=$LARKSPUR_JDK_HOME
out=${LARKSPUR_JAVA_OUT:-$root/build/java}
version=$(head -n1 "$root/VERSION")
lib_src=$root/java
sim_src=$root/sim/api/java

build_jar() {  # jar source-dir title [classpath [javac flags]]
  local jar=$1 src=$2 title=$3 cp=${4:-} flags=${5:-}
  local sources
  mapfile -t sources < <(find "$src" -name '*.java' | sort)
  if [ -f "$jar" ] && [ -z "$(find "$src" "$root/VERSION" -newer "$jar")" ]; then
    return 0
  fi
  local classes
  classes=$(mktemp -d "$out/classes.XXXXXX")
  "$jdk/bin/javac" --release 17 -Xlint:all -Werror -encoding UTF-8 ${cp:+-cp "$cp"} $flags -d "$classes" "${sources[@]}"
  printf 'Implementation-Title: %s\nImplementation-Version: %s\nBundle-License: MIT\n' "$title" "$version" >"$classes.mf"
  "$jdk/bin/jar" --create --file "$jar.tmp" --manifest "$classes.mf" -C "$classes" .
  mv "$jar.tmp" "$jar"
  rm -rf "$classes" "$classes.mf"
}

# javadoc_of DIR SOURCE-DIR TITLE [CLASSPATH]: the API documentation, without timestamps.
javadoc_of() {
  local dir=$1 src=$2 title=$3 cp=${4:-} sources
  mapfile -t sources < <(find "$src" -name '*.java' | sort)
  rm -rf "$dir"
  # -noindex: no search page, and so no bundled copy of jQuery.
  "$jdk/bin/javadoc" -quiet -notimestamp -noindex --release 17 ${cp:+-cp "$cp"} -encoding UTF-8 -docencoding UTF-8 -charset UTF-8 \
    -Xdoclint:none -doctitle "$title $version" -windowtitle "$title $version" -d "$dir" "${sources[@]}" >/dev/null
}

mkdir -p "$out"
# The host and armhf suites may build at the same time.
exec 9>"$out/.jar.lock"
flock 9
build_jar "$out/larkspur.jar" "$lib_src" larkspur
# SimBoard is a supported API for users' tests: every public member documented.
# Its JUnit 5 extension compiles against JUnit (which only a test that uses
# it needs at run time).
build_jar "$out/larkspur-sim.jar" "$sim_src" larkspur-sim "$LARKSPUR_JUNIT_JAR" -Xdoclint:all/protected
if [ "${1:-}" = --javadoc ]; then
  javadoc_of "$out/api/java" "$lib_src" "larkspur native classes"
  javadoc_of "$out/api/simboard" "$sim_src" "larkspur simulated board (SimBoard)" "$LARKSPUR_JUNIT_JAR"
fi
