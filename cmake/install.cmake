# Installation layout (what `cmake --install` and the Debian packages hold),
# in components the packaging script splits into packages:
#   runtime  lib/<triplet>/liblarkspur.so.<version> and its soname link, and
#            lib/<triplet>/jni/liblarkspur.so, where Debian's JVMs look for
#            JNI libraries (System.loadLibrary("larkspur") with no path)
#   dev      include/larkspur/*.h, the liblarkspur.so link, pkg-config and
#            CMake package files (find_package(larkspur) -> larkspur::larkspur)
#   sim      the simulator: preload library (also in jni/, for SimBoard's
#            natives), the larkspur-sim wrapper and the checker it runs
#            first (lib/<triplet>/larkspur/larkspur-sim-check)
# The jars are built by scripts/java-jar.sh and packaged by scripts/package.sh.
set(LARKSPUR_SONAME liblarkspur.so.${PROJECT_VERSION_MAJOR})

install(TARGETS larkspur
  LIBRARY DESTINATION ${LARKSPUR_LIBDIR} COMPONENT runtime NAMELINK_SKIP)
install(TARGETS larkspur
  LIBRARY DESTINATION ${LARKSPUR_LIBDIR} COMPONENT dev NAMELINK_ONLY)
install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${LARKSPUR_LIBDIR}/jni\")
file(CREATE_LINK ../${LARKSPUR_SONAME} \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${LARKSPUR_LIBDIR}/jni/liblarkspur.so\" SYMBOLIC)"
  COMPONENT runtime)

# The native API headers: the board library and, once present, the Linux
# device helpers.
set(LARKSPUR_PUBLIC_HEADERS board/Daroderu.h)
if(EXISTS ${CMAKE_SOURCE_DIR}/linux/larkspur.h)
  list(APPEND LARKSPUR_PUBLIC_HEADERS linux/larkspur.h)
endif()
install(FILES ${LARKSPUR_PUBLIC_HEADERS} DESTINATION include/larkspur COMPONENT dev)

configure_file(cmake/pkg/larkspur.pc.in ${CMAKE_BINARY_DIR}/pkg/larkspur.pc @ONLY)
configure_file(cmake/pkg/larkspurConfig.cmake.in ${CMAKE_BINARY_DIR}/pkg/larkspurConfig.cmake @ONLY)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/pkg/larkspurConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/pkg/larkspur.pc
  DESTINATION ${LARKSPUR_LIBDIR}/pkgconfig COMPONENT dev)
install(FILES ${CMAKE_BINARY_DIR}/pkg/larkspurConfig.cmake ${CMAKE_BINARY_DIR}/pkg/larkspurConfigVersion.cmake
  DESTINATION ${LARKSPUR_LIBDIR}/cmake/larkspur COMPONENT dev)

install(TARGETS larkspur_sim_preload
  LIBRARY DESTINATION ${LARKSPUR_LIBDIR}/jni COMPONENT sim)
install(TARGETS larkspur-sim-check RUNTIME DESTINATION ${LARKSPUR_LIBDIR}/larkspur COMPONENT sim)
# The live page's viewer (larkspur-sim --serve), where cpp-httplib was found.
if(TARGET larkspur-sim-serve)
  install(TARGETS larkspur-sim-serve RUNTIME DESTINATION ${LARKSPUR_LIBDIR}/larkspur COMPONENT sim)
endif()
install(PROGRAMS ${CMAKE_BINARY_DIR}/pkg/larkspur-sim DESTINATION bin COMPONENT sim)
