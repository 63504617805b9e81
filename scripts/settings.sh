# Build settings of larkspur-native, in one place. Every script sources this
# file (scripts/configure.sh hands the settings to CMake). Each one can be
# overridden from the environment:
#   LARKSPUR_JDK_HOME        the host JDK 17: compiles the Java side for both
#                            ABIs, runs the host JVMs; its jni.h builds the bindings
#   LARKSPUR_ARMHF_JDK_HOME  the armhf JDK 17, whose JVM runs under qemu-arm
#   LARKSPUR_JUNIT_JAR       JUnit 5's console launcher (the standalone jar)
#   LARKSPUR_CROSS           prefix of the armhf cross tools (gcc, g++, objdump, ...)
#   LARKSPUR_QEMU_ARM        the user-mode emulator that runs armhf programs
#   LARKSPUR_ARMHF_SYSROOT   where qemu-arm finds the armhf loader and libraries;
#                            empty: the host's own (Debian multiarch, armhf
#                            packages installed beside the host's)
#   LARKSPUR_FUZZ_CC, LARKSPUR_FUZZ_CXX   the clang that builds the native fuzzer
# The defaults are Debian 12's packages, as scripts/install-deps.sh installs
# them. Sourcing sets root (the repository) and exports the settings, so that
# the scripts and programs started from here see the same ones.
export LARKSPUR_JDK_HOME=${LARKSPUR_JDK_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}
export LARKSPUR_ARMHF_JDK_HOME=${LARKSPUR_ARMHF_JDK_HOME:-/usr/lib/jvm/java-17-openjdk-armhf}
export LARKSPUR_JUNIT_JAR=${LARKSPUR_JUNIT_JAR:-/usr/share/java/junit-platform-console-standalone.jar}
export LARKSPUR_CROSS=${LARKSPUR_CROSS:-arm-linux-gnueabihf-}
export LARKSPUR_QEMU_ARM=${LARKSPUR_QEMU_ARM:-qemu-arm}
export LARKSPUR_ARMHF_SYSROOT=${LARKSPUR_ARMHF_SYSROOT:-}
export LARKSPUR_FUZZ_CC=${LARKSPUR_FUZZ_CC:-clang-14}
export LARKSPUR_FUZZ_CXX=${LARKSPUR_FUZZ_CXX:-clang++-14}
# qemu-arm reads its sysroot from QEMU_LD_PREFIX: every armhf program started
# from a script (larkspur-sim, the test binaries, the JVM) finds it there.
if [ -n "$LARKSPUR_ARMHF_SYSROOT" ]; then
  export QEMU_LD_PREFIX=$LARKSPUR_ARMHF_SYSROOT
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
