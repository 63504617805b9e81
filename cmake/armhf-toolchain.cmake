# Cross build for the BeagleBone Black's ABI (32-bit ARM, hard float).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /usr/lib/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs run under qemu-arm; no binfmt_misc is assumed.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
# GCC's note that the ABI of some aggregates changed in GCC 7.1 concerns
# mixing objects built by pre-7 compilers; there are none here.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
