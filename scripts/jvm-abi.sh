# Sourced by the scripts that run JVMs of one ABI, with the ABI (host or
# armhf) as its argument: reads scripts/settings.sh and sets java (that ABI's
# JVM), jdk (the host JDK, which compiles for both), root, lib (build/<abi>),
# junit (JUnit's console launcher) and a UTF-8 locale (JUnit draws its test
# tree in UTF-8; a bare machine may have none), and moves to root.
# An unknown ABI ends the calling script with its usage line.
source "$(dirname "${BASH_SOURCE[0]}")/settings.sh"
export LC_ALL=C.UTF-8
abi=${1:-}
case "$abi" in
  host) java=$LARKSPUR_JDK_HOME/bin/java ;;
  armhf) java=$LARKSPUR_ARMHF_JDK_HOME/bin/java ;;
  *) echo "usage: scripts/$(basename "$0") host|armhf" >&2; exit 2 ;;
esac
cd "$root"
jdk=$LARKSPUR_JDK_HOME
junit=$LARKSPUR_JUNIT_JAR
lib=$root/build/$abi
