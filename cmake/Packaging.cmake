# Install rules and Debian packages, one package per install component:
#   runtime -> zarn (programs, plug-in, start-up unit; debug symbols in zarn-dbgsym)
#   dev     -> zarn-dev (the base library's headers, static library, pkg-config and CMake files)
# A further package is a further component: its install rules with COMPONENT <name>, the name
# appended to CPACK_COMPONENTS_ALL, its CPACK_DEBIAN_<NAME>_* settings and zarn_deb_docs().
include(GNUInstallDirs)
set(ZARN_RELEASE_DIR ${CMAKE_INSTALL_LIBDIR}/zarn CACHE STRING "Folder of the programs and plug-in, under the prefix")
set(ZARN_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING "Folder of the systemd unit, under the prefix")
set(ZARN_MAINTAINER "zarn developers <dev@zarn.invalid>")
set(ZARN_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

foreach(prog zarn_start zarn_update_controller zarn_link_stats)
  if(TARGET ${prog})
    install(TARGETS ${prog} RUNTIME DESTINATION ${ZARN_RELEASE_DIR} COMPONENT runtime)
  endif()
endforeach()
if(TARGET zarn_ahi_plugin)
  # The OSD host loads the plug-in by its versioned name; no development link.
  install(TARGETS zarn_ahi_plugin LIBRARY DESTINATION ${ZARN_RELEASE_DIR} COMPONENT runtime NAMELINK_SKIP)
endif()
install(FILES ${ZARN_PACKAGING_DIR}/zarn.service DESTINATION ${ZARN_SYSTEMD_UNIT_DIR} COMPONENT runtime)
# What lintian is told about the configure step's handing of an install directory back to root.
install(FILES ${ZARN_PACKAGING_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME zarn COMPONENT runtime)
# The link statistics on the PATH, as a link to the release's program.
if(TARGET zarn_link_stats)
  file(RELATIVE_PATH _zarn_stats_target /${CMAKE_INSTALL_BINDIR} /${ZARN_RELEASE_DIR}/zarn_link_stats)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging/bin)
  file(CREATE_LINK ${_zarn_stats_target} ${PROJECT_BINARY_DIR}/packaging/bin/zarn_link_stats SYMBOLIC)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/bin/zarn_link_stats DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
# Manual pages, compressed as in Debian's packages.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging/man)
foreach(page zarn_start.8 zarn_update_controller.8 zarn_link_stats.1)
  string(REGEX MATCH "[0-9]$" section ${page})
  configure_file(${ZARN_PACKAGING_DIR}/man/${page} ${PROJECT_BINARY_DIR}/packaging/man/${page} COPYONLY)
  execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/packaging/man/${page} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip of the manual page ${page} failed: ${rc}")
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/packaging/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT runtime)
endforeach()

# The packages are built for one Debian release (cmake/DebianRelease.cmake): their version says
# which (1.0.0+deb11, Debian's convention for a build for release 11), and a dependency on that
# release's C library keeps each off every other release, where the libraries it was built against
# may have another ABI (the 32-bit ports of Debian 13 changed to a 64-bit time_t).
set(ZARN_DEB_VERSION ${PROJECT_VERSION})
set(ZARN_DEB_DISTRIBUTION stable)
set(ZARN_DEB_LIBC_RANGE "")
set(ZARN_DEB_RELEASE_TEXT "")
if(ZARN_DEBIAN_VERSION)
  set(ZARN_DEB_VERSION ${PROJECT_VERSION}+deb${ZARN_DEBIAN_VERSION})
  if(ZARN_DEBIAN_RELEASE)
    set(ZARN_DEB_DISTRIBUTION ${ZARN_DEBIAN_RELEASE})
    set(ZARN_DEB_RELEASE_TEXT "
.
Built for Debian ${ZARN_DEBIAN_VERSION} (${ZARN_DEBIAN_RELEASE}) and Raspberry Pi OS of that release only.")
  endif()
  file(STRINGS ${CMAKE_SYSROOT}/usr/include/features.h _zarn_glibc REGEX "^#define[ \t]+__GLIBC(_MINOR)?__[ \t]+[0-9]+")
  string(REGEX MATCH "__GLIBC__[ \t]+([0-9]+)" _ "${_zarn_glibc}")
  set(_zarn_glibc_major ${CMAKE_MATCH_1})
  string(REGEX MATCH "__GLIBC_MINOR__[ \t]+([0-9]+)" _ "${_zarn_glibc}")
  set(_zarn_glibc_minor ${CMAKE_MATCH_1})
  if(NOT _zarn_glibc_major OR "${_zarn_glibc_minor}" STREQUAL "")
    message(FATAL_ERROR "No glibc version in ${CMAKE_SYSROOT}/usr/include/features.h")
  endif()
  math(EXPR _zarn_glibc_next "${_zarn_glibc_minor} + 1")
  # Used as "<package> (>= 2.31), <package> (<< 2.32)" for libc6 and libc6-dev.
  set(ZARN_DEB_LIBC_RANGE "${_zarn_glibc_major}.${_zarn_glibc_minor};${_zarn_glibc_major}.${_zarn_glibc_next}")
endif()
function(zarn_deb_libc_pin package out)
  if(ZARN_DEB_LIBC_RANGE)
    list(GET ZARN_DEB_LIBC_RANGE 0 low)
    list(GET ZARN_DEB_LIBC_RANGE 1 high)
    set(${out} "${package} (>= ${low}), ${package} (<< ${high})" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# A package's copyright file and compressed changelog in /usr/share/doc/<package>.
configure_file(${ZARN_PACKAGING_DIR}/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(COMMAND gzip -9nf -k ${PROJECT_BINARY_DIR}/packaging/changelog RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip of the package changelog failed: ${rc}")
endif()
function(zarn_deb_docs component package)
  install(FILES ${ZARN_PACKAGING_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component})
  install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component})
endfunction()
zarn_deb_docs(runtime zarn)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarn)
set(CPACK_PACKAGE_VENDOR "zarn")
set(CPACK_PACKAGE_CONTACT ${ZARN_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The debug-symbol packages take the symbols out and strip the shipped files, with the target's
# binutils when cross-building.
set(CPACK_OBJCOPY_EXECUTABLE ${CMAKE_OBJCOPY})
set(CPACK_READELF_EXECUTABLE ${CMAKE_READELF})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebugPackageFix.cmake)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${ZARN_DEB_VERSION})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "armhf")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
endif()
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSROOT)
  # Dependencies on the sysroot's libraries, from its gathered symbols files (tools/armhf-sysroot.sh).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_SYSROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME zarn)
set(CPACK_DEBIAN_RUNTIME_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
zarn_deb_libc_pin(libc6 CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS)
# The platform tools the programs run: iw, lsusb, i2cdetect, unzip, ifconfig, con2fbmap, ps,
# sudo, and Raspberry Pi OS's vcgencmd, vcdbg and raspivid.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS
    "iw, usbutils, i2c-tools, unzip, net-tools, fbset, procps, sudo, libraspberrypi-bin")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${ZARN_PACKAGING_DIR}/preinst ${ZARN_PACKAGING_DIR}/postinst ${ZARN_PACKAGING_DIR}/prerm
    ${ZARN_PACKAGING_DIR}/postrm)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Radio link base programs: start-up, update, link statistics, horizon OSD
The start-up program zarn_start prepares a Raspberry Pi board at every boot:
log files, board and role detection, radio interfaces, the vehicle
configuration, and the launch of the role's link programs. The controller
updater zarn_update_controller installs a release from a USB stick,
zarn_link_stats shows the link's receive statistics, and the
artificial-horizon plug-in draws in the on-screen display.
.
The release is installed into /home/pi/zarn, which belongs to root, and
started at boot as root on tty1 by zarn.service.${ZARN_DEB_RELEASE_TEXT}")
include(${CMAKE_CURRENT_LIST_DIR}/PackagingDev.cmake)
include(CPack)
