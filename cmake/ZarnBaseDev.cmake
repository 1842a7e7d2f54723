# Install component "dev": what a program built on the base library needs, nothing else.
#   <prefix>/include/zarn/<module>.h          the public headers
#   <libdir>/libzarn_base.a                   the library (position-independent)
#   <libdir>/pkgconfig/zarn_base.pc           for pkg-config
#   <libdir>/cmake/zarn_base/                 for find_package(zarn_base CONFIG): target zarn::base
# <libdir> is <prefix>/lib/<multiarch triplet> where the toolchain has one (Debian and its cross
# toolchains), so the package and a plain install lay out alike and both are on the default
# search paths of pkg-config and CMake; <prefix>/lib otherwise. Every installed file finds the
# others by relative path, so the tree may be moved or unpacked anywhere.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(_zarn_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(_zarn_libdir ${CMAKE_INSTALL_LIBDIR})
endif()
set(ZARN_DEV_LIBDIR ${_zarn_libdir} CACHE STRING "Folder of the library and its pkg-config and CMake files, under the prefix")
include(CMakePackageConfigHelpers)

set(ZARN_BASE_CMAKE_DIR ${ZARN_DEV_LIBDIR}/cmake/zarn_base)

list(TRANSFORM ZARN_BASE_PUBLIC_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/include/zarn/ OUTPUT_VARIABLE _zarn_headers)
install(FILES ${_zarn_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zarn COMPONENT dev)
install(TARGETS zarn_base EXPORT zarn_base_targets
        ARCHIVE DESTINATION ${ZARN_DEV_LIBDIR} COMPONENT dev)
install(EXPORT zarn_base_targets NAMESPACE zarn:: FILE zarn_baseTargets.cmake
        DESTINATION ${ZARN_BASE_CMAKE_DIR} COMPONENT dev)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zarn_baseConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/zarn_baseConfig.cmake
                              INSTALL_DESTINATION ${ZARN_BASE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zarn_baseConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zarn_baseConfig.cmake ${PROJECT_BINARY_DIR}/zarn_baseConfigVersion.cmake
        DESTINATION ${ZARN_BASE_CMAKE_DIR} COMPONENT dev)

# pkg-config file. The prefix is found from the file's own place (${pcfiledir}), so it is right
# for a packaged tree, for `cmake --install --prefix` and for DESTDIR staging alike. The library
# is static only, so its link needs are in "Libs" and "Requires" (no --static needed); the C++
# runtime is listed for C programs linked by the C compiler.
file(RELATIVE_PATH _zarn_pc_to_prefix /${ZARN_DEV_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" _zarn_pc_to_prefix "${_zarn_pc_to_prefix}")
list(JOIN ZARN_BASE_PKG_NEEDS ", " ZARN_BASE_PC_REQUIRES)
list(TRANSFORM ZARN_BASE_SYSTEM_LIBS PREPEND -l OUTPUT_VARIABLE _zarn_pc_libs)
list(JOIN _zarn_pc_libs " " ZARN_BASE_PC_SYSTEM_LIBS)
configure_file(${CMAKE_CURRENT_LIST_DIR}/zarn_base.pc.in ${PROJECT_BINARY_DIR}/zarn_base.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zarn_base.pc DESTINATION ${ZARN_DEV_LIBDIR}/pkgconfig COMPONENT dev)
