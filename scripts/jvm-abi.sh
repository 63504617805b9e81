# Sourced by the scripts that run JVMs of one ABI, with the ABI (host or
# armhf) as its argument: sets java (that ABI's JVM), jdk (the host JDK, which
# compiles for both), root, lib (build/<abi>) and a UTF-8 locale (JUnit draws
# its test tree in UTF-8; a bare machine may have none), and moves to root.
# An unknown ABI ends the calling script with its usage line.
export LC_ALL=C.UTF-8
abi=${1:-}
case "$abi" in
  host) java=/usr/lib/jvm/java-17-openjdk-amd64/bin/java ;;
  armhf) java=/usr/lib/jvm/java-17-openjdk-armhf/bin/java ;;
  *) echo "usage: scripts/$(basename "$0") host|armhf" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jdk=/usr/lib/jvm/java-17-openjdk-amd64
lib=$root/build/$abi
