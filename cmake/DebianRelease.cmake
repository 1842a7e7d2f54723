# The Debian release the build is for, which names the packages' version suffix (+deb<version>),
# their dependencies and the ABI flags: the sysroot's in a cross build (set by the toolchain file
# from the sysroot's .release), the build machine's otherwise (/etc/os-release, also on Raspberry
# Pi OS). Empty on other systems, whose packages then carry the plain version.
#   ZARN_DEBIAN_RELEASE   code name (bullseye, bookworm, trixie)
#   ZARN_DEBIAN_VERSION   major version (11, 12, 13)
if(NOT ZARN_DEBIAN_VERSION AND NOT CMAKE_CROSSCOMPILING AND EXISTS /etc/os-release)
  file(STRINGS /etc/os-release _zarn_os REGEX "^(VERSION_ID|VERSION_CODENAME)=")
  foreach(line IN LISTS _zarn_os)
    string(REGEX MATCH "^([A-Z_]+)=\"?([^\"]*)\"?$" _ "${line}")
    set(key ${CMAKE_MATCH_1})
    set(value ${CMAKE_MATCH_2})
    if(key STREQUAL "VERSION_ID" AND value MATCHES "^[0-9]+$")
      set(ZARN_DEBIAN_VERSION ${value} CACHE STRING "Debian release the build is for (major version)" FORCE)
    elseif(key STREQUAL "VERSION_CODENAME")
      set(ZARN_DEBIAN_RELEASE ${value} CACHE STRING "Debian release the build is for (code name)" FORCE)
    endif()
  endforeach()
endif()
set(ZARN_DEBIAN_RELEASE "${ZARN_DEBIAN_RELEASE}" CACHE STRING "Debian release the build is for (code name)")
set(ZARN_DEBIAN_VERSION "${ZARN_DEBIAN_VERSION}" CACHE STRING "Debian release the build is for (major version)")
