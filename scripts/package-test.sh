#!/usr/bin/env bash
# package-test.sh: the packages as a user meets them. Builds them (with
# lintian), installs the amd64 ones with apt-get into a fresh minimal Debian
# 12 (debootstrap) and there builds the C example examples/blink.c with pkg-config, a
# CMake project with find_package(larkspur) and a Java program against
# /usr/share/java/larkspur.jar, each run under the installed larkspur-sim
# with no library path; then checks the armhf packages and loads their
# library into the armhf JVM under qemu-arm from its packaged path.
# Needs root (debootstrap, chroot, mounts) and Debian's package mirror.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/settings.sh"
cd "$root"
version=$(head -n1 VERSION)
pkgs=$root/build/packages
chroot_dir=$root/build/pkg-test/root
failures=0
passed=0
check() {  # check NAME COMMAND...: one line per check, counted
  local name=$1; shift
  if "$@"; then echo "ok   $name"; passed=$((passed + 1)); else echo "FAIL $name"; failures=$((failures + 1)); fi
}

scripts/package.sh --lintian

# ---- a fresh Debian 12 -------------------------------------------------------
cleanup() {
  for m in dev/pts dev proc sys; do
    mountpoint -q "$chroot_dir/$m" 2>/dev/null && umount -l "$chroot_dir/$m"
  done
  return 0
}
trap cleanup EXIT
cleanup
rm -rf "$root/build/pkg-test"
mkdir -p "$chroot_dir"
echo "== debootstrap --variant=minbase bookworm"
debootstrap --variant=minbase bookworm "$chroot_dir" http://deb.debian.org/debian >"$root/build/pkg-test/debootstrap.log" 2>&1 ||
  { tail -20 "$root/build/pkg-test/debootstrap.log"; exit 1; }
mount -t proc proc "$chroot_dir/proc"
mount -t sysfs sys "$chroot_dir/sys"
# A /dev of its own with the usual nodes: the machine's real /dev/mem stays out.
mount -t tmpfs -o mode=755 dev "$chroot_dir/dev"
for n in "null 1 3" "zero 1 5" "full 1 7" "random 1 8" "urandom 1 9" "tty 5 0"; do
  set -- $n; mknod -m 666 "$chroot_dir/dev/$1" c "$2" "$3"
done
for s in fd:/proc/self/fd stdin:/proc/self/fd/0 stdout:/proc/self/fd/1 stderr:/proc/self/fd/2; do
  ln -s "${s#*:}" "$chroot_dir/dev/${s%%:*}"
done
mkdir -p "$chroot_dir/dev/pts" "$chroot_dir/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$chroot_dir/dev/pts"
ln -s pts/ptmx "$chroot_dir/dev/ptmx"
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
in_chroot() { chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 bash -c "$1"; }

mkdir -p "$chroot_dir/tmp/debs"
cp "$pkgs"/*_amd64.deb "$pkgs"/*_all.deb "$chroot_dir/tmp/debs/"
echo "== apt-get install the packages and a compiler, CMake, pkg-config, a JDK"
in_chroot "export DEBIAN_FRONTEND=noninteractive; apt-get -q update && apt-get -q install -y --no-install-recommends \
  /tmp/debs/*.deb gcc libc6-dev cmake make pkg-config openjdk-17-jdk-headless" >"$root/build/pkg-test/apt.log" 2>&1 ||
  { tail -30 "$root/build/pkg-test/apt.log"; exit 1; }

# ---- native: pkg-config and CMake ---------------------------------------------
mkdir -p "$chroot_dir/tmp/app/cmake"
# The native example of the documentation (docs/01-simulated-board.md shows it).
sed 's|#include "Daroderu.h"|#include <Daroderu.h>|' examples/blink.c \
  >"$chroot_dir/tmp/app/demo.c"
cp "$chroot_dir/tmp/app/demo.c" "$chroot_dir/tmp/app/cmake/demo.c"
cat >"$chroot_dir/tmp/app/cmake/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.13)
project(demo C)
find_package(larkspur REQUIRED)
add_executable(demo demo.c)
target_link_libraries(demo PRIVATE larkspur::larkspur)
EOF
check "the documentation's C example builds with pkg-config" \
  in_chroot 'cd /tmp/app && cc demo.c $(pkg-config --cflags --libs larkspur) -o demo'
check "it runs on the installed simulator, no library path" \
  in_chroot 'cd /tmp/app && larkspur-sim ./demo'
check "a CMake project builds with find_package(larkspur)" \
  in_chroot 'cd /tmp/app/cmake && cmake -S . -B b >/dev/null && cmake --build b >/dev/null'
check "the CMake-built program runs on the installed simulator" \
  in_chroot 'cd /tmp/app/cmake && larkspur-sim ./b/demo'
check "pkg-config reports the packaged version" \
  in_chroot "test \"\$(pkg-config --modversion larkspur)\" = $version"

check "larkspur-board-check runs on the installed simulator" \
  in_chroot 'larkspur-sim larkspur-board-check | grep -q "GPIO Clock module Information"'

check "larkspur-sim --serve starts the installed viewer and prints the page's address" \
  in_chroot 'cd /tmp/app && larkspur-sim --serve ./demo 2>&1 | grep -q "watch the board at http://127.0.0.1:"'

# ---- Java against /usr/share/java/larkspur.jar ---------------------------------
cat >"$chroot_dir/tmp/app/Blink.java" <<'EOF'
import io.brackenfold.larkspur.beagleboneblack.jni.NativeGpio;

public class Blink {
    public static void main(String[] args) {
        if (!NativeGpio.setup()) throw new IllegalStateException("setup failed");
        NativeGpio.pinMode(8, 12, 1);
        NativeGpio.digitalWrite(8, 12, 1);
        System.out.println("P8_12 reads " + (NativeGpio.digitalRead(8, 12) ? "high" : "low"));
        NativeGpio.teardown();
    }
}
EOF
check "a Java program builds against /usr/share/java/larkspur.jar" \
  in_chroot 'cd /tmp/app && javac -cp /usr/share/java/larkspur.jar Blink.java'
check "it runs on the installed simulator with no -Djava.library.path" \
  in_chroot 'cd /tmp/app && larkspur-sim java -cp /usr/share/java/larkspur.jar:. Blink | grep -qx "P8_12 reads high"'

# ---- armhf: contents, ELF, and the armhf JVM ----------------------------------
armhf=$root/build/pkg-test/armhf
mkdir -p "$armhf"
for deb in "$pkgs"/*_armhf.deb; do dpkg-deb -x "$deb" "$armhf"; done
lib=$armhf/usr/lib/arm-linux-gnueabihf/liblarkspur.so.$version
check "armhf library: ELF32, ARM, hard-float, soname liblarkspur.so.0" bash -c "
  readelf -h '$lib' | grep -q 'Class:.*ELF32' && readelf -h '$lib' | grep -q 'Machine:.*ARM' &&
  readelf -h '$lib' | grep -q 'hard-float' && readelf -d '$lib' | grep -q 'SONAME.*liblarkspur.so.0'"
check "armhf JNI link resolves to the library" \
  test "$(readlink -f "$armhf/usr/lib/arm-linux-gnueabihf/jni/liblarkspur.so")" = "$(readlink -f "$lib")"
check "armhf headers, pkg-config and CMake files in place" bash -c "
  test -f '$armhf/usr/include/larkspur/Daroderu.h' &&
  test -f '$armhf/usr/lib/arm-linux-gnueabihf/pkgconfig/larkspur.pc' &&
  test -f '$armhf/usr/lib/arm-linux-gnueabihf/cmake/larkspur/larkspurConfig.cmake'"
armjava=$LARKSPUR_ARMHF_JDK_HOME/bin/java
cat >"$armhf/Load.java" <<'EOF'
public class Load {
    public static void main(String[] args) {
        System.out.println(System.getProperty("java.library.path"));
        System.load(args[0]);
        System.out.println("loaded");
    }
}
EOF
"$LARKSPUR_JDK_HOME/bin/javac" -d "$armhf" "$armhf/Load.java"
"$LARKSPUR_QEMU_ARM" "$armjava" -cp "$armhf" Load "$armhf/usr/lib/arm-linux-gnueabihf/jni/liblarkspur.so" >"$armhf/load.out" 2>&1 || true
check "the armhf JVM searches /usr/lib/arm-linux-gnueabihf/jni" \
  bash -c "head -n1 '$armhf/load.out' | tr : '\n' | grep -qx /usr/lib/arm-linux-gnueabihf/jni"
check "the armhf JVM loads the packaged library" grep -qx loaded "$armhf/load.out"

echo "package-test: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
