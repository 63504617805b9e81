# Installation layout (what `cmake --install` and the Debian packages hold),
# in components that debian/rules splits into packages:
#   runtime  lib/<triplet>/liblarkspur.so.<version> and its soname link
#   jni      lib/<triplet>/jni/liblarkspur.so, where Debian's JVMs look for
#            JNI libraries (System.loadLibrary("larkspur") with no path)
#   dev      include/larkspur/*.h, the liblarkspur.so link to the library
#            file, pkg-config and CMake package files
#            (find_package(larkspur) -> larkspur::larkspur)
#   simlib   the simulator's preload library, lib/<triplet>/jni/liblarkspur-sim.so
#            (also SimBoard's natives), one per ABI
#   sim      the larkspur-sim wrapper, which preloads <prefix>/$LIB/jni/liblarkspur-sim.so
#            through the dynamic loader's $LIB (so one wrapper serves every
#            installed ABI), and the programs it runs (libexec/larkspur/)
#   tools    larkspur-board-check
# The jars are built by scripts/java-jar.sh.
set(LARKSPUR_SONAME liblarkspur.so.${PROJECT_VERSION_MAJOR})

install(TARGETS larkspur
  LIBRARY DESTINATION ${LARKSPUR_LIBDIR} COMPONENT runtime NAMELINK_SKIP)
# The development link names the library file itself, not the soname link.
install(CODE "file(CREATE_LINK liblarkspur.so.${PROJECT_VERSION} \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${LARKSPUR_LIBDIR}/liblarkspur.so\" SYMBOLIC)"
  COMPONENT dev)
install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${LARKSPUR_LIBDIR}/jni\")
file(CREATE_LINK ../${LARKSPUR_SONAME} \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${LARKSPUR_LIBDIR}/jni/liblarkspur.so\" SYMBOLIC)"
  COMPONENT jni)

# The native API headers: the board library and, once present, the Linux
# device helpers.
set(LARKSPUR_PUBLIC_HEADERS board/Daroderu.h)
if(EXISTS ${CMAKE_SOURCE_DIR}/linux/larkspur.h)
  list(APPEND LARKSPUR_PUBLIC_HEADERS linux/larkspur.h)
endif()
install(FILES ${LARKSPUR_PUBLIC_HEADERS} DESTINATION include/larkspur COMPONENT dev)

configure_file(cmake/pkg/larkspur.pc.in ${CMAKE_BINARY_DIR}/pkg/larkspur.pc @ONLY)
include(CMakePackageConfigHelpers)
# The config file finds the prefix from its own real location, so that it
# also works when reached through a symbolic link (/lib -> usr/lib).
configure_package_config_file(cmake/pkg/larkspurConfig.cmake.in ${CMAKE_BINARY_DIR}/pkg/larkspurConfig.cmake
  INSTALL_DESTINATION ${LARKSPUR_LIBDIR}/cmake/larkspur)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/pkg/larkspurConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/pkg/larkspur.pc
  DESTINATION ${LARKSPUR_LIBDIR}/pkgconfig COMPONENT dev)
install(FILES ${CMAKE_BINARY_DIR}/pkg/larkspurConfig.cmake ${CMAKE_BINARY_DIR}/pkg/larkspurConfigVersion.cmake
  DESTINATION ${LARKSPUR_LIBDIR}/cmake/larkspur COMPONENT dev)

install(TARGETS larkspur_sim_preload
  LIBRARY DESTINATION ${LARKSPUR_LIBDIR}/jni COMPONENT simlib)
install(TARGETS larkspur-sim-check RUNTIME DESTINATION ${LARKSPUR_LIBEXECDIR} COMPONENT sim)
# The live page's viewer (larkspur-sim --serve), where cpp-httplib was found.
if(TARGET larkspur-sim-serve)
  install(TARGETS larkspur-sim-serve RUNTIME DESTINATION ${LARKSPUR_LIBEXECDIR} COMPONENT sim)
endif()
install(PROGRAMS ${CMAKE_BINARY_DIR}/pkg/larkspur-sim DESTINATION bin COMPONENT sim)
