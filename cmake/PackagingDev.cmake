# Debian package zarn-dev from the install component "dev" (cmake/ZarnBaseDev.cmake): headers in
# /usr/include/zarn, the static library, its pkg-config file and CMake package in
# /usr/lib/<multiarch triplet>. Included by cmake/Packaging.cmake before CPack.
if(NOT TARGET zarn_base OR NOT ZARN_INSTALL)
  return()
endif()
list(APPEND CPACK_COMPONENTS_ALL dev)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME zarn-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The link needs of the library (its pkg-config "Requires" and the CMake package's searches) and
# pkg-config, which the CMake package runs for them.
list(JOIN ZARN_BASE_DEB_NEEDS ", " _zarn_dev_depends)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${_zarn_dev_depends}, pkgconf | pkg-config")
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
# The packaged archive loses its debug sections, as Debian's packaging does for static libraries.
set(CPACK_ZARN_STRIP ${CMAKE_STRIP})
list(APPEND CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/StripStaticLibraries.cmake)
