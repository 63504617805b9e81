#!/usr/bin/env bash
# package-test.sh: the packages as a user meets them. Builds them
# (scripts/package.sh: lintian, and two builds compared), then in a fresh
# minimal Debian 12 (debootstrap) installs with apt-get the amd64 and the
# armhf packages side by side (both libraries, both -dev, both -jni, both
# simulator preloads, the Java packages, larkspur-sim, larkspur-tools, the
# documentation) and there builds the documentation's C example with pkg-config
# for both architectures (armhf with the cross compiler), a CMake project with
# find_package(larkspur) (also through the merged-/usr links), and a Java
# program against /usr/share/java/larkspur.jar; runs each under the
# installed larkspur-sim with no library path, the armhf ones under qemu-arm
# and the Java program on the host JVM and on the armhf JVM; runs the board
# check; then purges every package and checks that nothing is left.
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

scripts/package.sh --lintian --reproducible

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

# Every binary package but the debug symbols: amd64, all, and armhf's
# libraries, -dev, -jni and simulator preload (larkspur-tools is Multi-Arch:
# foreign, one architecture at a time: the amd64 one here).
mkdir -p "$chroot_dir/tmp/debs"
for deb in "$pkgs"/*_amd64.deb "$pkgs"/*_all.deb "$pkgs"/*_armhf.deb; do
  case "$(basename "$deb")" in *-dbgsym_*|larkspur-tools_*_armhf.deb) continue ;; esac
  cp "$deb" "$chroot_dir/tmp/debs/"
done
ours=$(cd "$chroot_dir/tmp/debs" && for d in *.deb; do dpkg-deb -f "$d" Package; done | sort -u | tr '\n' ' ')
echo "== apt-get install, amd64 and armhf side by side: $ours"
in_chroot "export DEBIAN_FRONTEND=noninteractive; dpkg --add-architecture armhf && apt-get -q update &&
  apt-get -q install -y --no-install-recommends /tmp/debs/*.deb \
    gcc libc6-dev cmake make pkgconf openjdk-17-jdk-headless qemu-user \
    gcc-arm-linux-gnueabihf libc6-dev-armhf-cross pkgconf:armhf openjdk-17-jre-headless:armhf" \
  >"$root/build/pkg-test/apt.log" 2>&1 || { tail -30 "$root/build/pkg-test/apt.log"; exit 1; }
check "apt removed nothing while installing" bash -c "! grep -q '^Removing ' '$root/build/pkg-test/apt.log'"
check "both architectures installed: library, -dev, -jni, simulator preload" in_chroot '
  for p in liblarkspur0 liblarkspur-dev liblarkspur-jni liblarkspur-sim-jni; do
    for a in amd64 armhf; do dpkg-query -W -f="\${Status}\n" "$p:$a" | grep -qx "install ok installed" || exit 1; done
  done'

# ---- native: pkg-config and CMake, both architectures --------------------------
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
check "the C example builds with pkg-config" \
  in_chroot 'cd /tmp/app && cc demo.c $(pkg-config --cflags --libs larkspur) -o demo'
check "it runs on the installed simulator, no library path" \
  in_chroot 'cd /tmp/app && larkspur-sim ./demo'
check "the C example cross-builds for armhf with arm-linux-gnueabihf-pkg-config" \
  in_chroot 'cd /tmp/app && arm-linux-gnueabihf-gcc demo.c $(arm-linux-gnueabihf-pkg-config --cflags --libs larkspur) -o demo-armhf &&
    od -An -tx1 -j4 -N1 demo-armhf | grep -qx " 01"'
check "the armhf program runs on the installed simulator under qemu-arm" \
  in_chroot 'cd /tmp/app && larkspur-sim qemu-arm ./demo-armhf'
check "one report of the armhf program's pin activity, as the amd64 program's" \
  in_chroot 'cd /tmp/app && test "$(larkspur-sim --activity qemu-arm ./demo-armhf 2>&1)" = "$(larkspur-sim --activity ./demo 2>&1)" &&
    larkspur-sim --activity ./demo 2>&1 | grep -q "P8_12 (GPIO1_12) -> high"'
check "a CMake project builds with find_package(larkspur)" \
  in_chroot 'cd /tmp/app/cmake && cmake -S . -B b >/dev/null && cmake --build b >/dev/null'
check "the CMake-built program runs on the installed simulator" \
  in_chroot 'cd /tmp/app/cmake && larkspur-sim ./b/demo'
check "find_package(larkspur) through the merged-/usr link (CMAKE_PREFIX_PATH=/)" \
  in_chroot 'test -L /lib && cd /tmp/app/cmake && cmake -S . -B b2 -DCMAKE_PREFIX_PATH=/ >/dev/null && cmake --build b2 >/dev/null &&
    grep -qx "larkspur_DIR:PATH=/lib/x86_64-linux-gnu/cmake/larkspur" b2/CMakeCache.txt'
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
# SimBoard (liblarkspur-sim-java) from a program's own test: its natives come
# from the preloaded library, found in /usr/lib/<triplet>/jni.
cat >"$chroot_dir/tmp/app/Input.java" <<'EOF'
import io.brackenfold.larkspur.beagleboneblack.jni.NativeGpio;
import io.brackenfold.larkspur.sim.SimBoard;

public class Input {
    public static void main(String[] args) {
        if (!NativeGpio.setup()) throw new IllegalStateException("setup failed");
        NativeGpio.pinMode(9, 15, 0);
        SimBoard.setInput("P9_15", true);
        System.out.println("P9_15 reads " + (NativeGpio.digitalRead(9, 15) ? "high" : "low"));
        NativeGpio.teardown();
    }
}
EOF
jars=/usr/share/java/larkspur.jar:/usr/share/java/larkspur-sim.jar
check "Java programs build against /usr/share/java/larkspur.jar and larkspur-sim.jar" \
  in_chroot "cd /tmp/app && javac -cp $jars Blink.java Input.java"
check "it runs on the installed simulator with no -Djava.library.path" \
  in_chroot 'cd /tmp/app && larkspur-sim java -cp /usr/share/java/larkspur.jar:. Blink | grep -qx "P8_12 reads high"'
check "SimBoard drives an input of the host JVM's program" \
  in_chroot "cd /tmp/app && larkspur-sim java -cp $jars:. Input | grep -qx 'P9_15 reads high'"
armjava=/usr/lib/jvm/java-17-openjdk-armhf/bin/java
check "the armhf JVM runs it on the installed simulator under qemu-arm" \
  in_chroot "cd /tmp/app && larkspur-sim qemu-arm $armjava -cp /usr/share/java/larkspur.jar:. Blink | grep -qx 'P8_12 reads high'"
check "the armhf JVM found the armhf library in /usr/lib/arm-linux-gnueabihf/jni" \
  in_chroot "cd /tmp/app && larkspur-sim qemu-arm $armjava -XshowSettings:properties -version 2>&1 |
    grep -A3 'java.library.path' | grep -q /usr/lib/arm-linux-gnueabihf/jni"
check "the Maven repository holds both POMs" in_chroot "
  test -f /usr/share/maven-repo/io/brackenfold/larkspur/$version/larkspur-$version.pom &&
  test -f /usr/share/maven-repo/io/brackenfold/larkspur-sim/$version/larkspur-sim-$version.pom"
check "the documentation is installed (README, examples, javadoc)" in_chroot '
  test -f /usr/share/doc/larkspur-doc/README.md && test -f /usr/share/doc/larkspur-doc/docs/07-installing.md &&
  test -f /usr/share/doc/larkspur-doc/examples/BlinkDemo.java &&
  test -f /usr/share/doc/larkspur-doc/api/java/index.html && test -f /usr/share/doc/larkspur-doc/api/simboard/index.html'

check "without the armhf preload, larkspur-sim refuses an armhf program (it would reach the real /dev/mem)" \
  in_chroot 'DEBIAN_FRONTEND=noninteractive apt-get -q remove -y liblarkspur-sim-jni:armhf >/dev/null 2>&1 && cd /tmp/app &&
    { larkspur-sim qemu-arm ./demo-armhf 2>/tmp/refused; test $? = 2; } &&
    grep -q "/usr/lib/arm-linux-gnueabihf/jni/liblarkspur-sim.so is not installed" /tmp/refused'

# ---- purge ---------------------------------------------------------------------
check "apt-get purge removes every package of both architectures" in_chroot '
  names=$(dpkg-query -W -f="\${db:Status-Abbrev} \${binary:Package}\n" "*larkspur*" | awk "\$1 !~ /^un/ { print \$2 }")
  test -n "$names" && DEBIAN_FRONTEND=noninteractive apt-get -q purge -y $names >/tmp/purge.log 2>&1 &&
  ! dpkg -l | grep -q larkspur'
check "purge leaves no file behind" in_chroot '
  ! ls -d /usr/lib/*/liblarkspur* /usr/lib/*/jni/liblarkspur* /usr/lib/*/pkgconfig/larkspur.pc /usr/lib/*/cmake/larkspur \
    /usr/include/larkspur /usr/share/java/larkspur* /usr/share/maven-repo/io/brackenfold /usr/libexec/larkspur \
    /usr/bin/larkspur-* /usr/share/doc/*larkspur* /usr/share/man/man1/larkspur-* 2>/dev/null | grep -q .'

echo "package-test: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
