#!/usr/bin/env bash
# package.sh: Debian packages of larkspur-native, into build/packages/:
#   liblarkspur0_V_{amd64,armhf}.deb      the library (soname liblarkspur.so.0) and
#                                         its JNI link in /usr/lib/<triplet>/jni/
#   liblarkspur-dev_V_{amd64,armhf}.deb   headers in /usr/include/larkspur/,
#                                         pkg-config and CMake package files
#   larkspur-tools_V_{amd64,armhf}.deb    larkspur-board-check, a read-only look at a board
#   liblarkspur-java_V_all.deb            the Java declarations jar in /usr/share/java/
#   larkspur-sim_V_amd64.deb              the simulated board for PCs: preload
#                                         library, larkspur-sim, SimBoard's jar
# V comes from VERSION. With --lintian, lintian checks every package.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
run_lintian=0
[ "${1:-}" = --lintian ] && run_lintian=1
version=$(head -n1 VERSION)
out=$root/build/packages
work=$root/build/pkg
maintainer="larkspur-native developers <larkspur-native@users.noreply.example>"
jobs=${JOBS:-$(nproc)}
rm -rf "$out" "$work/stage"
mkdir -p "$out" "$work/stage"

triplet() { [ "$1" = armhf ] && echo arm-linux-gnueabihf || echo x86_64-linux-gnu; }

# build_abi ABI -> a release build installed under /usr, without tests.
build_abi() {
  local abi=$1 dir=$work/$1 toolchain=()
  [ "$abi" = armhf ] && toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake)
  cmake --no-warn-unused-cli -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DLARKSPUR_TESTS=OFF -DCMAKE_RULE_MESSAGES=OFF "${toolchain[@]}" >/dev/null
  local targets=(larkspur larkspur_sim_preload larkspur-sim-check larkspur-board-check)
  [ "$abi" = host ] && targets+=(larkspur-sim-serve)
  make --no-print-directory -s -C "$dir" -j"$jobs" "${targets[@]}" >/dev/null
  scripts/check-library.sh "$dir/liblarkspur.so"
}

# stage_component ABI COMPONENT PACKAGE: the component's files under stage/PACKAGE.
stage_component() {
  DESTDIR=$work/stage/$3 cmake --install "$work/$1" --component "$2" >/dev/null
}

# docs PACKAGE [STAGE]: copyright and changelog, as every Debian package carries them.
docs() {
  local pkg=$1 doc=$work/stage/${2:-$1}/usr/share/doc/$1
  mkdir -p "$doc"
  cp packaging/copyright "$doc/copyright"
  sed "s/@VERSION@/$version/; s/@PACKAGE@/$pkg/" packaging/changelog.in | gzip -9n >"$doc/changelog.gz"
}

# elf_files PACKAGE: the ELF files staged for a package.
elf_files() {
  find "$work/stage/$1" -path "$work/stage/$1/DEBIAN" -prune -o -type f \
    -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; -print
}

# strip_elf ABI PACKAGE: release binaries go out without symbols.
strip_elf() {
  local strip=strip files
  [ "$1" = armhf ] && strip=arm-linux-gnueabihf-strip
  mapfile -t files < <(elf_files "$2")
  [ ${#files[@]} -eq 0 ] || "$strip" --strip-unneeded --remove-section=.comment --remove-section=.note "${files[@]}"
}

# shlib_depends ABI PACKAGE: the Depends that the package's ELF files need.
shlib_depends() {
  local abi=$1 pkg=$2 arch files tmp
  arch=$([ "$abi" = armhf ] && echo armhf || echo amd64)
  mapfile -t files < <(elf_files "$pkg")
  [ ${#files[@]} -gt 0 ] || return 0
  tmp=$(mktemp -d)
  mkdir -p "$tmp/debian"
  printf 'Source: larkspur-native\n\nPackage: %s\nArchitecture: %s\n' "$pkg" "$arch" >"$tmp/debian/control"
  # Our own library, as a package of this build, so that its shlibs file
  # answers for programs linked against it.
  cp -a "$work/stage/liblarkspur0-$abi" "$tmp/debian/liblarkspur0"
  (cd "$tmp" && DEB_HOST_ARCH=$arch dpkg-shlibdeps -O -l"$tmp/debian/liblarkspur0/usr/lib/$(triplet "$abi")" \
     "${files[@]}" 2>/dev/null) |
    sed -n 's/^shlibs:Depends=//p' |
    # Our own library: each package names the exact version it needs itself.
    sed 's/, liblarkspur0 ([^)]*)//; s/^liblarkspur0 ([^)]*), //; s/^liblarkspur0 ([^)]*)$//'
  rm -rf "$tmp"
}

# control PACKAGE ARCH SECTION DEPENDS SUMMARY DESCRIPTION-FILE [STAGE]
control() {
  local pkg=$1 arch=$2 section=$3 depends=$4 summary=$5 desc=$6 stage=${7:-$1}
  local dir=$work/stage/$stage size
  mkdir -p "$dir/DEBIAN"
  size=$(du -sk --exclude=DEBIAN "$dir" | cut -f1)
  {
    echo "Package: $pkg"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $size"
    [ -n "$depends" ] && echo "Depends: $depends"
    echo "Section: $section"
    echo "Priority: optional"
    echo "Description: $summary"
    sed 's/^$/./; s/^/ /' "packaging/$desc"
  } >"$dir/DEBIAN/control"
  (cd "$dir" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
     xargs -0r md5sum >DEBIAN/md5sums)
  [ -s "$dir/DEBIAN/md5sums" ] || rm -f "$dir/DEBIAN/md5sums"
  dpkg-deb --root-owner-group -Zxz --build "$dir" "$out/${pkg}_${version}_${arch}.deb" >/dev/null
}

scripts/java-jar.sh
for abi in host armhf; do
  arch=$([ "$abi" = armhf ] && echo armhf || echo amd64)
  build_abi "$abi"

  lib=liblarkspur0
  stage_component "$abi" runtime "$lib-$abi"
  strip_elf "$abi" "$lib-$abi"
  docs "$lib" "$lib-$abi"
  mkdir -p "$work/stage/$lib-$abi/DEBIAN"
  echo "liblarkspur ${version%%.*} $lib (>= $version)" >"$work/stage/$lib-$abi/DEBIAN/shlibs"
  echo "activate-noawait ldconfig" >"$work/stage/$lib-$abi/DEBIAN/triggers"
  control "$lib" "$arch" libs "$(shlib_depends "$abi" "$lib-$abi")" \
    "BeagleBone Black register-level I/O library (JNI and native)" description-lib "$lib-$abi"

  dev=liblarkspur-dev
  stage_component "$abi" dev "$dev-$abi"
  docs "$dev" "$dev-$abi"
  control "$dev" "$arch" libdevel "$lib (= $version)" \
    "BeagleBone Black register-level I/O library (development files)" description-dev "$dev-$abi"

  tools=larkspur-tools
  stage_component "$abi" tools "$tools-$abi"
  strip_elf "$abi" "$tools-$abi"
  mkdir -p "$work/stage/$tools-$abi/usr/share/man/man1"
  gzip -9n <packaging/larkspur-board-check.1 >"$work/stage/$tools-$abi/usr/share/man/man1/larkspur-board-check.1.gz"
  docs "$tools" "$tools-$abi"
  control "$tools" "$arch" utils "liblarkspur0 (= $version), $(shlib_depends "$abi" "$tools-$abi")" \
    "read-only check of a BeagleBone Black's clocks and header pads" description-tools "$tools-$abi"
done

# The simulated board, for PCs.
sim=larkspur-sim
stage_component host sim "$sim"
strip_elf host "$sim"
mkdir -p "$work/stage/$sim/usr/share/java" "$work/stage/$sim/usr/share/man/man1"
install -m 0644 build/java/larkspur-sim.jar "$work/stage/$sim/usr/share/java/larkspur-sim-$version.jar"
ln -s "larkspur-sim-$version.jar" "$work/stage/$sim/usr/share/java/larkspur-sim.jar"
gzip -9n <packaging/larkspur-sim.1 >"$work/stage/$sim/usr/share/man/man1/larkspur-sim.1.gz"
docs "$sim"
control "$sim" amd64 devel \
  "liblarkspur0 (= $version), liblarkspur-java (= $version), $(shlib_depends host "$sim")" \
  "simulated BeagleBone Black for running larkspur programs on a PC" description-sim

java=liblarkspur-java
mkdir -p "$work/stage/$java/usr/share/java"
install -m 0644 build/java/larkspur.jar "$work/stage/$java/usr/share/java/larkspur-$version.jar"
ln -s "larkspur-$version.jar" "$work/stage/$java/usr/share/java/larkspur.jar"
docs "$java"
control "$java" all java "liblarkspur0 (>= $version)" \
  "BeagleBone Black register-level I/O library (Java declarations)" description-java

ls -1 "$out"
if [ "$run_lintian" -eq 1 ]; then
  echo "== lintian"
  # Exit status 0 unless lintian reports an error.
  lintian --fail-on error --info "$out"/*.deb || { echo "package: lintian reports errors" >&2; exit 1; }
fi
