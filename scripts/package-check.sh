#!/usr/bin/env bash
# package-check.sh: builds the Debian packages (scripts/package.sh: the
# source package, amd64, armhf cross-built) and checks what they hold and
# declare, without root and without installing them (package-test.sh
# installs them into a fresh Debian; scripts/package.sh --reproducible
# builds twice and compares). Last line: "package-check: N passed, M failed".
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
  mkdir -p "$x/$name" "$x/$name.ctrl" && dpkg-deb -x "$deb" "$x/$name" && dpkg-deb -e "$deb" "$x/$name.ctrl"
done
field() { dpkg-deb -f "$pkgs/$1.deb" "$2"; }  # field PKG FIELD
has() { test -e "$x/$1/$2" || test -L "$x/$1/$2"; }
elf() {  # elf PKG FILE CLASS MACHINE
  readelf -h "$x/$1/$2" | grep -q "Class:.*$3" && readelf -h "$x/$1/$2" | grep -q "Machine:.*$4"
}
undefined() { readelf -W --dyn-syms "$1" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }' | sort -u; }
defined() { readelf -W --dyn-syms "$1" | awk '$7 != "UND" && $8 != "" { sub(/@.*/, "", $8); print $8 }' | sort -u; }
export -f undefined defined
# hardened FILE: Debian's hardening flags reached the ELF file: immediate
# binding, read-only relocations, fortified calls, stack protector.
# (grep reads the whole list: with -q it would stop at the first match, and
# sort, still writing a list longer than its 4 KiB buffer, would die of
# SIGPIPE, failing the pipeline now and then.)
hardened() {
  readelf -d "$1" | grep -q 'FLAGS.*NOW' && readelf -l "$1" | grep -q GNU_RELRO &&
    undefined "$1" | grep '^__.*_chk$' >/dev/null && undefined "$1" | grep -x __stack_chk_fail >/dev/null
}
# preload_covers LIB PRELOAD: each C library entry point the library calls,
# if the simulator interposes it in any offset width, is interposed in the
# width the library calls (mmap64 for a library built with large-file support).
preload_covers() {
  local sym base ours
  ours=$(defined "$2")
  for sym in $(undefined "$1"); do
    base=${sym%64}
    if grep -qx -e "$base" -e "${base}64" <<<"$ours" && ! grep -qx "$sym" <<<"$ours"; then return 1; fi
  done
}
exports=$(grep -vc '^#' scripts/exports.txt)

for arch in amd64 armhf; do
  t=$([ $arch = armhf ] && echo arm-linux-gnueabihf || echo x86_64-linux-gnu)
  class=$([ $arch = armhf ] && echo ELF32 || echo ELF64)
  machine=$([ $arch = armhf ] && echo ARM || echo X86-64)
  lib=liblarkspur0_${version}_$arch dev=liblarkspur-dev_${version}_$arch jni=liblarkspur-jni_${version}_$arch
  simlib=liblarkspur-sim-jni_${version}_$arch tools=larkspur-tools_${version}_$arch
  so=$x/$lib/usr/lib/$t/liblarkspur.so.$version
  check "$arch: library $class $machine" elf "$lib" "usr/lib/$t/liblarkspur.so.$version" "$class" "$machine"
  check "$arch: soname link" test "$(readlink "$x/$lib/usr/lib/$t/liblarkspur.so.0")" = "liblarkspur.so.$version"
  check "$arch: libc is the only dependency" bash -c "test \"\$(readelf -d '$so' | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')\" = libc.so.6"
  check "$arch: exactly the listed exports" bash -c "diff <(grep -v '^#' scripts/exports.txt | sort) <(nm -D --defined-only '$so' | awk '{print \$3}' | sort)"
  check "$arch: stripped, debug symbols in liblarkspur0-dbgsym" bash -c "! readelf -S '$so' | grep -q '\.debug_' && test -s '$pkgs/liblarkspur0-dbgsym_${version}_$arch.deb'"
  check "$arch: symbols file lists every export at its version" bash -c "
    grep -qx 'liblarkspur.so.0 liblarkspur0 #MINVER#' '$x/$lib.ctrl/symbols' &&
    test \"\$(grep -c '^ [A-Za-z_][A-Za-z0-9_]*@Base [0-9]' '$x/$lib.ctrl/symbols')\" = $exports &&
    grep -qx ' memh@Base [0-9.]*' '$x/$lib.ctrl/symbols' && grep -qx ' gpio_addr@Base [0-9.]*' '$x/$lib.ctrl/symbols'"
  check "$arch: shlibs names liblarkspur0" grep -q "^liblarkspur 0 liblarkspur0 " "$x/$lib.ctrl/shlibs"
  check "$arch: library hardened (bindnow, relro, fortify, stack protector)" hardened "$so"
  if [ $arch = armhf ]; then
    # Its own canary (linux/stack_guard.cpp), not the loader's.
    check "$arch: stack protector's canary is the library's own, not exported" bash -c "
      ! undefined '$so' | grep -qx __stack_chk_guard && ! defined '$so' | grep -qx __stack_chk_guard"
    check "$arch: library built with large-file support (mmap64, no mmap)" bash -c "
      undefined '$so' | grep -qx mmap64 && ! undefined '$so' | grep -qx mmap"
  fi
  check "$arch: simulator interposes every entry point the library calls, in its width" \
    preload_covers "$so" "$x/$simlib/usr/lib/$t/jni/liblarkspur-sim.so"
  check "$arch: board check hardened, PIE" bash -c "
    readelf -h '$x/$tools/usr/bin/larkspur-board-check' | grep -q 'DYN' &&
    readelf -d '$x/$tools/usr/bin/larkspur-board-check' | grep -q 'FLAGS.*NOW'"
  check "$arch: preload library hardened" hardened "$x/$simlib/usr/lib/$t/jni/liblarkspur-sim.so"
  check "$arch: headers" bash -c "test -f '$x/$dev/usr/include/larkspur/Daroderu.h' && test -f '$x/$dev/usr/include/larkspur/larkspur.h'"
  check "$arch: development link names the library file" test "$(readlink "$x/$dev/usr/lib/$t/liblarkspur.so")" = "liblarkspur.so.$version"
  check "$arch: pkg-config file" grep -qx "libdir=\${prefix}/lib/$t" "$x/$dev/usr/lib/$t/pkgconfig/larkspur.pc"
  check "$arch: CMake package finds its prefix from its real path" bash -c "
    grep -q 'lib/$t/liblarkspur.so.0' '$x/$dev/usr/lib/$t/cmake/larkspur/larkspurConfig.cmake' &&
    grep -q 'REALPATH' '$x/$dev/usr/lib/$t/cmake/larkspur/larkspurConfig.cmake'"
  check "$arch: JNI link in liblarkspur-jni, resolving to the library" bash -c "
    test \"\$(readlink '$x/$jni/usr/lib/$t/jni/liblarkspur.so')\" = ../liblarkspur.so.0 && ! test -e '$x/$lib/usr/lib/$t/jni'"
  check "$arch: board check $class $machine" elf "$tools" usr/bin/larkspur-board-check "$class" "$machine"
  check "$arch: simulator preload $class $machine" elf "$simlib" "usr/lib/$t/jni/liblarkspur-sim.so" "$class" "$machine"
  check "$arch: Multi-Arch same for the library, -dev, -jni and the preload" bash -c "
    for p in $lib $dev $jni $simlib; do test \"\$(dpkg-deb -f '$pkgs/'\$p.deb Multi-Arch)\" = same || exit 1; done"
  check "$arch: tools Multi-Arch foreign" test "$(field "$tools" Multi-Arch)" = foreign
  check "$arch: every package's source is larkspur-native" bash -c "
    for d in '$pkgs'/*_$arch.deb; do test \"\$(dpkg-deb -f \"\$d\" Source)\" = larkspur-native || exit 1; done"
done
# Multi-Arch: same packages may share a path only with identical contents.
check "Multi-Arch same packages: shared paths identical on amd64 and armhf" bash -c "
  for p in liblarkspur0 liblarkspur-dev liblarkspur-jni liblarkspur-sim-jni; do
    a='$x/'\${p}_${version}_amd64 b='$x/'\${p}_${version}_armhf
    for f in \$(cd \"\$a\" && find . -type f -o -type l | grep -v -e x86_64-linux-gnu -e /debug/); do
      if [ -L \"\$a/\$f\" ]; then [ \"\$(readlink \"\$a/\$f\")\" = \"\$(readlink \"\$b/\$f\")\" ] || exit 1
      else cmp -s \"\$a/\$f\" \"\$b/\$f\" || exit 1; fi
    done
  done"

java=liblarkspur-java_${version}_all simjava=liblarkspur-sim-java_${version}_all
sim=larkspur-sim_${version}_amd64 doc=larkspur-doc_${version}_all
check "jar and its unversioned link" test "$(readlink "$x/$java/usr/share/java/larkspur.jar")" = "larkspur-$version.jar"
check "jar holds the native classes, manifest names MIT" bash -c "
  '$LARKSPUR_JDK_HOME/bin/jar' tf '$x/$java/usr/share/java/larkspur-$version.jar' | grep -q NativeGpio.class &&
  cd '$x' && '$LARKSPUR_JDK_HOME/bin/jar' xf '$x/$java/usr/share/java/larkspur-$version.jar' META-INF/MANIFEST.MF &&
  grep -q '^Bundle-License: MIT' META-INF/MANIFEST.MF"
check "Java package depends on liblarkspur-jni" bash -c "dpkg-deb -f '$pkgs/$java.deb' Depends | grep -q 'liblarkspur-jni'"
check "Maven repository: POM and jar of io.brackenfold:larkspur" bash -c "
  test -f '$x/$java/usr/share/maven-repo/io/brackenfold/larkspur/$version/larkspur-$version.pom' &&
  test -e '$x/$java/usr/share/maven-repo/io/brackenfold/larkspur/$version/larkspur-$version.jar'"
check "SimBoard jar, link and POM" bash -c "
  test \"\$(readlink '$x/$simjava/usr/share/java/larkspur-sim.jar')\" = larkspur-sim-$version.jar &&
  '$LARKSPUR_JDK_HOME/bin/jar' tf '$x/$simjava/usr/share/java/larkspur-sim-$version.jar' | grep -q SimBoard.class &&
  test -f '$x/$simjava/usr/share/maven-repo/io/brackenfold/larkspur-sim/$version/larkspur-sim-$version.pom'"
check "simulator: wrapper preloads the library of the program's ABI (\$LIB)" \
  grep -qF 'preload="/usr/\$LIB/jni/liblarkspur-sim.so"' "$x/$sim/usr/bin/larkspur-sim"
check "simulator: checker and viewer under /usr/libexec/larkspur, named by the wrapper" bash -c "
  test -x '$x/$sim/usr/libexec/larkspur/larkspur-sim-check' && test -x '$x/$sim/usr/libexec/larkspur/larkspur-sim-serve' &&
  grep -q 'check=\"/usr/libexec/larkspur/larkspur-sim-check\"' '$x/$sim/usr/bin/larkspur-sim'"
check "simulator: depends on the preload of its own architecture" bash -c "dpkg-deb -f '$pkgs/$sim.deb' Depends | grep -q 'liblarkspur-sim-jni (= $version)'"
check "manual page of larkspur-sim: every option, the variables, exit status" bash -c "
  m=\$(zcat '$x/$sim/usr/share/man/man1/larkspur-sim.1.gz')
  for w in 'spidev' 'i2c' 'memory' 'activity' 'vcd\\\\-pins' 'stimulus' 'serve' 'hold' LARKSPUR_SIM_MODE LARKSPUR_SIM_SPIDEV LARKSPUR_SIM_I2C 'EXIT STATUS'; do
    grep -q -- \"\$w\" <<<\"\$m\" || exit 1; done"
check "documentation: README, docs, examples, javadoc of both APIs" bash -c "
  d='$x/$doc/usr/share/doc/larkspur-doc'
  test -f \"\$d/README.md.gz\" -o -f \"\$d/README.md\" && test -f \"\$d/docs/pinmap.svg\" &&
  test -f \"\$d/examples/BlinkDemo.java\" && test -f \"\$d/api/java/io/brackenfold/larkspur/beagleboneblack/jni/NativeGpio.html\" &&
  test -f \"\$d/api/simboard/io/brackenfold/larkspur/sim/SimBoard.html\""
check "every package: the machine-readable copyright with the MIT (Expat) licence" bash -c "
  for d in '$x'/*_*; do case \$d in *.ctrl) continue ;; esac
    p=\$(basename \"\$d\"); p=\${p%%_*}; case \$p in *-dbgsym) continue ;; esac
    cmp -s \"\$d/usr/share/doc/\$p/copyright\" debian/copyright || exit 1
  done && grep -q '^License: Expat' debian/copyright && grep -q 'MIT License' LICENSE"
check "source package: one .dsc of larkspur-native" bash -c "
  ls '$pkgs'/larkspur-native_${version}.dsc && grep -q '^Format: 3.0 (native)' '$pkgs'/larkspur-native_${version}.dsc"
echo "package-check: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
