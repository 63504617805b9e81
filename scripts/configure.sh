#!/usr/bin/env bash
# configure.sh KIND [DIR]: configures the CMake build directory of one kind of
# build (DIR, by default the one below), with the settings of
# scripts/settings.sh. The one place the builds are configured:
#   host         build/host         the host library, simulator and tests
#   armhf        build/armhf        the same, cross-built for the board's ABI
#   asan         build/asan         the host tests under ASan and UBSan
#   fuzz         build/fuzz         the native fuzzer (clang, libFuzzer)
#   bench-host   build/bench-host   the benchmarks (scripts/bench.sh)
#   bench-armhf  build/bench-armhf
# CMake's own output goes to standard output; errors to standard error.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/settings.sh"
cd "$root"
kind=${1:-}
common=(-DCMAKE_RULE_MESSAGES=OFF -DCMAKE_TARGET_MESSAGES=OFF -DLARKSPUR_JDK_HOME="$LARKSPUR_JDK_HOME")
armhf=(-DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake -DLARKSPUR_CROSS="$LARKSPUR_CROSS"
       -DLARKSPUR_QEMU_ARM="$LARKSPUR_QEMU_ARM" -DLARKSPUR_ARMHF_SYSROOT="$LARKSPUR_ARMHF_SYSROOT")
case "$kind" in
  host) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  armhf) args=("${armhf[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan) args=(-DCMAKE_BUILD_TYPE=Debug -DLARKSPUR_SANITIZE=ON) ;;
  fuzz) args=(-DCMAKE_C_COMPILER="$LARKSPUR_FUZZ_CC" -DCMAKE_CXX_COMPILER="$LARKSPUR_FUZZ_CXX"
              -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPUR_FUZZ=ON -DLARKSPUR_TESTS=OFF) ;;
  bench-host) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPUR_BENCH=ON -DLARKSPUR_TESTS=OFF) ;;
  bench-armhf) args=("${armhf[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPUR_BENCH=ON -DLARKSPUR_TESTS=OFF) ;;
  *) echo "usage: scripts/configure.sh host|armhf|asan|fuzz|bench-host|bench-armhf [DIR]" >&2; exit 2 ;;
esac
exec cmake -S . -B "${2:-build/$kind}" "${common[@]}" "${args[@]}"
