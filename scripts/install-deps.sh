#!/usr/bin/env bash
# Installs what building and testing larkspur-native needs on Debian 12:
# host and armhf compilers, CMake, GoogleTest/Benchmark, qemu-user, JDK 17
# for both ABIs and JUnit 5, Maven with Debian's packaged plugins (the
# Maven example runs offline), the tools the benchmarks run (valgrind,
# strace), clang-14 with libFuzzer for the fuzz target (./run test runs it
# briefly), outside checkers of the simulator's waveform files and the
# pin map (GTKWave's vcd2fst/fst2vcd, sigrok-cli, rsvg-convert), the HTTP
# library of larkspur-sim --serve and, for its browser test, headless
# Chromium with Node.js and the pinned npm driver in tests/browser, and
# what building the Debian packages needs (debhelper, maven-repo-helper:
# ./run test checks the packages' contents).
# Idempotent and silent when everything is there.
#   scripts/install-deps.sh           what building and testing need
#   scripts/install-deps.sh package   and the packaging checkers (lintian,
#                                     debootstrap for the install test)
set -euo pipefail

host_pkgs=(build-essential g++ cmake make git ca-certificates binutils
           googletest libgtest-dev libgmock-dev libbenchmark-dev valgrind strace
           clang-14 libclang-rt-14-dev
           openjdk-17-jdk-headless junit5
           maven libsurefire-java libmaven-compiler-plugin-java libmaven-resources-plugin-java
           g++-arm-linux-gnueabihf qemu-user
           gtkwave sigrok-cli librsvg2-bin
           libcpp-httplib-dev pkg-config chromium-headless-shell fonts-dejavu-core
           dpkg-dev debhelper maven-repo-helper)
# Node.js: a machine may carry one from another source whose package
# conflicts with Debian's npm; use its npm when it has one.
command -v npm >/dev/null 2>&1 || host_pkgs+=(nodejs npm)
armhf_pkgs=(openjdk-17-jdk-headless:armhf libbenchmark-dev:armhf)
if [ "${1:-}" = package ]; then
  host_pkgs+=(lintian debootstrap)
fi

missing=()
have() { dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed$'; }
for p in "${host_pkgs[@]}"; do have "$p" || missing+=("$p"); done
armhf_ready=1
dpkg --print-foreign-architectures | grep -qx armhf || armhf_ready=0
for p in "${armhf_pkgs[@]}"; do have "$p" || { armhf_ready=0; missing+=("$p"); }; done

# The browser test's driver, pinned by tests/browser/package-lock.json.
browser_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/browser
npm_modules() {
  [ "$browser_dir/node_modules/.package-lock.json" -nt "$browser_dir/package-lock.json" ] && return 0
  local log
  log=$(mktemp)
  if ! (cd "$browser_dir" && npm ci --no-audit --no-fund --ignore-scripts) >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
}

if [ ${#missing[@]} -eq 0 ]; then
  npm_modules
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: run as root (or install them with sudo apt-get install)" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
if [ "$armhf_ready" -eq 0 ]; then
  dpkg --add-architecture armhf
fi
log=$(mktemp)
# Wait for a dpkg lock held by another apt (e.g. a fresh machine's first
# update) instead of failing; never ask about configuration files.
apt_opts=(-q -o DPkg::Lock::Timeout=600
          -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)
if ! { apt-get "${apt_opts[@]}" update &&
       apt-get "${apt_opts[@]}" install -y --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"
npm_modules
