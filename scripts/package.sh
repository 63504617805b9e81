#!/usr/bin/env bash
# package.sh: the Debian source package of larkspur-native and its binary
# packages for amd64 and, cross-built with arm-linux-gnueabihf-gcc, armhf
# (debian/ describes them), into build/packages/:
#   larkspur-native_V.dsc, _V.tar.xz        the source package
#   *_V_amd64.deb, *_V_armhf.deb, *_V_all.deb, .buildinfo, .changes
# Built with dpkg-buildpackage from a copy of the tree's files (tracked and
# new, not ignored) in build/deb/larkspur-native-V.
#   --lintian       lintian --pedantic on every package and on the source
#                   package; any error, warning or info tag fails
#   --reproducible  builds the binary packages a second time and compares
#                   the two sets byte for byte
# V comes from VERSION and must match debian/changelog.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/settings.sh"
cd "$root"
run_lintian=0 reproducible=0
for arg in "$@"; do
  case "$arg" in
    --lintian) run_lintian=1 ;;
    --reproducible) reproducible=1 ;;
    *) echo "usage: scripts/package.sh [--lintian] [--reproducible]" >&2; exit 2 ;;
  esac
done
version=$(head -n1 VERSION)
changelog_version=$(dpkg-parsechangelog -S Version)
if [ "$changelog_version" != "$version" ]; then
  echo "package: debian/changelog is at $changelog_version, VERSION says $version" >&2
  exit 1
fi
out=$root/build/packages
work=$root/build/deb
src=$work/larkspur-native-$version
log=$work/logs
export DEB_BUILD_OPTIONS="nocheck parallel=${JOBS:-$(nproc)}"
# dpkg-buildpackage writes its results into the tree's parent, build/deb.
rm -rf "$work" "$out"
mkdir -p "$src" "$log" "$out"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar -cf - --null -T - | tar -xf - -C "$src"

# build NAME ARGS...: one dpkg-buildpackage run, its output in logs/NAME.log.
build() {
  local name=$1; shift
  if ! (cd "$src" && dpkg-buildpackage -us -uc -Pnocheck "$@") >"$log/$name.log" 2>&1; then
    tail -40 "$log/$name.log" >&2
    echo "package: dpkg-buildpackage $* failed (build/deb/logs/$name.log)" >&2
    exit 1
  fi
}
build source -S
build amd64 -b
build armhf -B -aarmhf

# binaries: the binary packages' file names, as built.
binaries() { (cd "$work" && ls -1 -- *.deb); }
if [ "$reproducible" -eq 1 ]; then
  mkdir -p "$work/first"
  binaries >"$work/first/list"
  while read -r f; do mv "$work/$f" "$work/first/"; done <"$work/first/list"
  rm -f "$work"/*_amd64.buildinfo "$work"/*_amd64.changes "$work"/*_armhf.buildinfo "$work"/*_armhf.changes
  build amd64-again -b
  build armhf-again -B -aarmhf
  differ=0
  diff -u "$work/first/list" <(binaries) >&2 || differ=1
  while read -r f; do
    if [ -f "$work/$f" ] && ! cmp -s "$work/first/$f" "$work/$f"; then
      echo "package: not reproducible: $f differs between two builds" >&2
      differ=1
    fi
  done <"$work/first/list"
  [ "$differ" -eq 0 ] || exit 1
  echo "package: two builds gave byte-identical packages ($(wc -l <"$work/first/list") .deb files)"
fi

cp "$work"/*.dsc "$work"/*.tar.xz "$work"/*.deb "$work"/*.buildinfo "$work"/*.changes "$out/"
(cd "$out" && ls -1)
if [ "$run_lintian" -eq 1 ]; then
  echo "== lintian --pedantic"
  # Any E, W or I tag fails; P (pedantic) and X (experimental) tags are
  # shown, and so are the overridden ones (O), each with the comment of its
  # debian/*lintian-overrides file that explains it (N).
  status=0
  lintian --pedantic --display-info --display-experimental --show-overrides \
    "$out"/*.deb "$out"/*.dsc >"$log/lintian.txt" 2>&1 || status=$?
  grep -v '^running with root privileges' "$log/lintian.txt" || true
  # lintian exits 0 or 2 when it ran (2: tags at its own threshold), 1 when it failed.
  if grep -q "^[EWI]: " "$log/lintian.txt" || { [ "$status" -ne 0 ] && [ "$status" -ne 2 ]; }; then
    echo "package: lintian reports tags" >&2
    exit 1
  fi
fi
