# Debian package zarn-dev from the install component "dev" (cmake/ZarnBaseDev.cmake): headers in
# /usr/include/zarn, the static library, its pkg-config file and CMake package in
# /usr/lib/<multiarch triplet>, the library guide and the authenticated link's note in
# /usr/share/doc/zarn-dev. Included by cmake/Packaging.cmake before CPack.
if(NOT TARGET zarn_base OR NOT ZARN_INSTALL)
  return()
endif()
list(APPEND CPACK_COMPONENTS_ALL dev)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME zarn-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# What zarn_base.pc asks for: its "Requires" (and the CMake package's searches), the C library's
# development files (-lm -lrt -ldl -pthread) and the C++ runtime's (-lstdc++, which a C program's
# link needs from the libstdc++-<N>-dev of the release's default GCC, in that GCC's own folder);
# pkg-config, which the CMake package runs; the release's C library (Packaging.cmake).
set(ZARN_DEV_GCC_VERSION "" CACHE STRING "GCC version of the release's libstdc++-<N>-dev (found when empty)")
set(_zarn_gcc ${ZARN_DEV_GCC_VERSION})
if(NOT _zarn_gcc AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_CROSSCOMPILING)
  string(REGEX MATCH "^[0-9]+" _zarn_gcc ${CMAKE_CXX_COMPILER_VERSION})
endif()
if(NOT _zarn_gcc)
  # The sysroot's (or the build machine's) GCC with a C++ library; the newest when there are several.
  file(GLOB _zarn_gcc_libs ${CMAKE_SYSROOT}/usr/lib/gcc/${CMAKE_LIBRARY_ARCHITECTURE}/*/libstdc++.so)
  foreach(lib IN LISTS _zarn_gcc_libs)
    get_filename_component(dir ${lib} DIRECTORY)
    get_filename_component(version ${dir} NAME)
    if(version MATCHES "^[0-9]+$" AND (NOT _zarn_gcc OR version GREATER _zarn_gcc))
      set(_zarn_gcc ${version})
    endif()
  endforeach()
endif()
if(NOT _zarn_gcc)
  message(FATAL_ERROR "No libstdc++-<N>-dev found for the zarn-dev dependencies: set ZARN_DEV_GCC_VERSION")
endif()
list(JOIN ZARN_BASE_DEB_NEEDS ", " _zarn_dev_depends)
zarn_deb_libc_pin(libc6-dev _zarn_dev_libc)
if(NOT _zarn_dev_libc)
  set(_zarn_dev_libc libc6-dev)
endif()
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "${_zarn_dev_depends}, ${_zarn_dev_libc}, libstdc++-${_zarn_gcc}-dev, pkgconf | pkg-config")
set(CPACK_COMPONENT_DEV_DESCRIPTION "Radio link base library: development files
Headers, static library (position-independent), pkg-config file and CMake
package of the base library that the programs of the radio link system are
built on: logging with a boot-wide time base, shell commands and processes,
GPIO, hardware detection, radio tables, the vehicle model and its file
format, settings files, the link programs' launchers, packet capture and
injection, and the shared-memory status blocks.
.
Use find_package(zarn_base CONFIG) and the target zarn::base, or
pkg-config zarn_base; headers are included as <zarn/module.h>.")
zarn_deb_docs(dev zarn-dev)
# The guide to building on the library and the authenticated link's design note.
install(FILES ${PROJECT_SOURCE_DIR}/docs/library.md ${PROJECT_SOURCE_DIR}/docs/authenticated-link.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zarn-dev COMPONENT dev)
# Every file outside the library's multiarch folder is the same for every architecture, so the
# packages of several architectures install side by side ("Multi-Arch: same", added after CPack).
set(CPACK_ZARN_MULTIARCH_SAME zarn-dev)
list(APPEND CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/MultiArchSame.cmake)
# The packaged archive loses its debug sections, as Debian's packaging does for static libraries.
set(CPACK_ZARN_STRIP ${CMAKE_STRIP})
list(APPEND CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/StripStaticLibraries.cmake)
