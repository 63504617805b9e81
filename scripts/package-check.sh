#!/usr/bin/env bash
# package-check.sh: builds the Debian packages and checks what they hold,
# quickly enough for every test run (package-test.sh installs them into a
# fresh Debian as well). Last line: "package-check: N passed, M failed".
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/settings.sh"
cd "$root"
version=$(head -n1 VERSION)
pkgs=$root/build/packages
passed=0 failed=0
check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@" >/dev/null 2>&1; then echo "ok   $name"; passed=$((passed + 1)); else echo "FAIL $name"; failed=$((failed + 1)); fi
}
# --built: check the packages already in build/packages.
if [ "${1:-}" != --built ] && ! scripts/package.sh >/dev/null; then
  echo "package-check: 0 passed, 1 failed"; exit 1
fi
x=$(mktemp -d)
trap 'rm -rf "$x"' EXIT
for deb in "$pkgs"/*.deb; do
  name=$(basename "$deb" .deb)
  mkdir -p "$x/$name" && dpkg-deb -x "$deb" "$x/$name"
done
has() { test -e "$x/$1/$2" || test -L "$x/$1/$2"; }
elf() {  # elf PKG FILE CLASS MACHINE
  readelf -h "$x/$1/$2" | grep -q "Class:.*$3" && readelf -h "$x/$1/$2" | grep -q "Machine:.*$4"
}
for arch in amd64 armhf; do
  t=$([ $arch = armhf ] && echo arm-linux-gnueabihf || echo x86_64-linux-gnu)
  class=$([ $arch = armhf ] && echo ELF32 || echo ELF64)
  machine=$([ $arch = armhf ] && echo ARM || echo X86-64)
  lib=liblarkspur0_${version}_$arch dev=liblarkspur-dev_${version}_$arch
  check "$arch: library $class $machine" elf "$lib" "usr/lib/$t/liblarkspur.so.$version" "$class" "$machine"
  check "$arch: soname link" test "$(readlink "$x/$lib/usr/lib/$t/liblarkspur.so.0")" = "liblarkspur.so.$version"
  check "$arch: JNI link in /usr/lib/$t/jni" test "$(readlink "$x/$lib/usr/lib/$t/jni/liblarkspur.so")" = ../liblarkspur.so.0
  check "$arch: libc is the only dependency" bash -c "readelf -d '$x/$lib/usr/lib/$t/liblarkspur.so.$version' | grep NEEDED | grep -v -q 'libc.so.6' && exit 1 || exit 0"
  check "$arch: stripped" bash -c "! readelf -S '$x/$lib/usr/lib/$t/liblarkspur.so.$version' | grep -q '\.debug_'"
  check "$arch: headers" bash -c "test -f '$x/$dev/usr/include/larkspur/Daroderu.h' && test -f '$x/$dev/usr/include/larkspur/larkspur.h'"
  check "$arch: development link" test "$(readlink "$x/$dev/usr/lib/$t/liblarkspur.so")" = liblarkspur.so.0
  check "$arch: pkg-config file" grep -qx "libdir=\${prefix}/lib/$t" "$x/$dev/usr/lib/$t/pkgconfig/larkspur.pc"
  check "$arch: board check $class $machine" elf "larkspur-tools_${version}_$arch" usr/bin/larkspur-board-check "$class" "$machine"
  check "$arch: CMake package" grep -q "lib/$t/liblarkspur.so.0" "$x/$dev/usr/lib/$t/cmake/larkspur/larkspurConfig.cmake"
done
java=liblarkspur-java_${version}_all sim=larkspur-sim_${version}_amd64
check "jar and its unversioned link" test "$(readlink "$x/$java/usr/share/java/larkspur.jar")" = "larkspur-$version.jar"
check "jar holds the native classes" bash -c "unzip -l '$x/$java/usr/share/java/larkspur-$version.jar' 2>/dev/null | grep -q NativeGpio.class || '$LARKSPUR_JDK_HOME/bin/jar' tf '$x/$java/usr/share/java/larkspur-$version.jar' | grep -q NativeGpio.class"
check "simulator: wrapper preloads the installed library" grep -q 'preload="/usr/lib/x86_64-linux-gnu/jni/liblarkspur-sim.so"' "$x/$sim/usr/bin/larkspur-sim"
check "simulator: preload library" has "$sim" usr/lib/x86_64-linux-gnu/jni/liblarkspur-sim.so
check "simulator: wrapper checks stimuli with the installed checker" grep -q 'check="/usr/lib/x86_64-linux-gnu/larkspur/larkspur-sim-check"' "$x/$sim/usr/bin/larkspur-sim"
check "simulator: stimulus checker" has "$sim" usr/lib/x86_64-linux-gnu/larkspur/larkspur-sim-check
check "simulator: live page viewer" has "$sim" usr/lib/x86_64-linux-gnu/larkspur/larkspur-sim-serve
check "simulator: SimBoard jar" has "$sim" "usr/share/java/larkspur-sim-$version.jar"
check "every package has copyright and changelog" bash -c "for d in '$x'/*/; do p=\$(basename \"\$d\"); p=\${p%%_*}; test -f \"\$d/usr/share/doc/\$p/copyright\" && test -f \"\$d/usr/share/doc/\$p/changelog.gz\" || exit 1; done"
echo "package-check: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
