# Cross build for the BeagleBone Black's ABI (32-bit ARM, hard float).
# scripts/configure.sh passes the settings of scripts/settings.sh: the cross
# tools' prefix (LARKSPUR_CROSS), the emulator (LARKSPUR_QEMU_ARM) and the
# armhf sysroot it runs programs against (LARKSPUR_ARMHF_SYSROOT; empty: the
# host's multiarch directories). A plain cmake takes them from the
# environment, or the same defaults.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
foreach(setting LARKSPUR_CROSS LARKSPUR_QEMU_ARM LARKSPUR_ARMHF_SYSROOT)
  if(NOT DEFINED ${setting} AND DEFINED ENV{${setting}})
    set(${setting} "$ENV{${setting}}")
  endif()
endforeach()
if(NOT DEFINED LARKSPUR_CROSS OR LARKSPUR_CROSS STREQUAL "")
  set(LARKSPUR_CROSS arm-linux-gnueabihf-)
endif()
if(NOT DEFINED LARKSPUR_QEMU_ARM OR LARKSPUR_QEMU_ARM STREQUAL "")
  set(LARKSPUR_QEMU_ARM qemu-arm)
endif()
# Compiler checks configure projects of their own: they see the same tools.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LARKSPUR_CROSS LARKSPUR_QEMU_ARM LARKSPUR_ARMHF_SYSROOT)
set(CMAKE_C_COMPILER ${LARKSPUR_CROSS}gcc)
set(CMAKE_CXX_COMPILER ${LARKSPUR_CROSS}g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /usr/lib/arm-linux-gnueabihf ${LARKSPUR_ARMHF_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs run under qemu-arm; no binfmt_misc is assumed.
if(LARKSPUR_ARMHF_SYSROOT)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LARKSPUR_QEMU_ARM} -L ${LARKSPUR_ARMHF_SYSROOT})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LARKSPUR_QEMU_ARM})
endif()
# GCC's note that the ABI of some aggregates changed in GCC 7.1 concerns
# mixing objects built by pre-7 compilers; there are none here.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
