# Cross build for the boards' 32-bit Raspberry Pi OS (armhf, ARMv7) against the armhf sysroot of
# one Debian release made by tools/armhf-sysroot.sh: clang in sysroot mode takes that release's
# glibc and GCC C++ library, so the result runs on that release (bullseye: glibc 2.31 and GCC 10,
# the oldest boards; bookworm; trixie, built with a 64-bit time_t as its libraries are). The
# host's GCC 12 cross runtime is not used: its libstdc++ needs newer glibc symbols than bullseye
# has. ZARN_ARMHF_RELEASE (cache variable or environment; bullseye by default) picks the release,
# ZARN_SYSROOT (cache variable or environment) another sysroot. Tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armhf)
if(NOT ZARN_ARMHF_RELEASE)
  if(DEFINED ENV{ZARN_ARMHF_RELEASE})
    set(ZARN_ARMHF_RELEASE $ENV{ZARN_ARMHF_RELEASE})
  else()
    set(ZARN_ARMHF_RELEASE bullseye)
  endif()
endif()
set(ZARN_ARMHF_RELEASE ${ZARN_ARMHF_RELEASE} CACHE STRING "Debian release of the armhf sysroot: bullseye, bookworm or trixie")
if(NOT ZARN_SYSROOT)
  if(DEFINED ENV{ZARN_SYSROOT})
    set(ZARN_SYSROOT $ENV{ZARN_SYSROOT})
  else()
    get_filename_component(ZARN_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build-sysroot/${ZARN_ARMHF_RELEASE}-armhf ABSOLUTE)
  endif()
endif()
set(ZARN_SYSROOT ${ZARN_SYSROOT} CACHE PATH "Debian armhf sysroot")
# try_compile projects see the sysroot too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZARN_SYSROOT ZARN_ARMHF_RELEASE)
# The project's own sysroot is assembled on first use (cached afterwards).
if(NOT EXISTS ${ZARN_SYSROOT}/usr/include/stdio.h AND NOT DEFINED ENV{ZARN_SYSROOT})
  execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../tools/armhf-sysroot.sh --release ${ZARN_ARMHF_RELEASE}
                  OUTPUT_QUIET)
endif()
if(NOT EXISTS ${ZARN_SYSROOT}/usr/include/stdio.h)
  message(FATAL_ERROR "No armhf sysroot in ${ZARN_SYSROOT}: see tools/armhf-sysroot.sh")
endif()
set(CMAKE_SYSROOT ${ZARN_SYSROOT})
# The sysroot's release (its .release file) names the packages' target release (cmake/DebianRelease.cmake).
if(EXISTS ${ZARN_SYSROOT}/.release)
  file(STRINGS ${ZARN_SYSROOT}/.release _zarn_release REGEX "^ZARN_DEBIAN_(RELEASE|VERSION)=")
  foreach(line IN LISTS _zarn_release)
    string(REGEX MATCH "^([A-Z_]+)=(.*)$" _ "${line}")
    set(${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  endforeach()
endif()

set(ZARN_ARMHF_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${ZARN_ARMHF_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${ZARN_ARMHF_TRIPLE})
# The sysroot's GCC under usr/: found through the lib link instead, its C++ headers would be named
# <sysroot>/lib/gcc/<triple>/<version>/../../../../include/..., which a build tool reads as
# <sysroot>/include/..., a path that does not exist, and every object would be out of date.
set(CMAKE_C_COMPILER_EXTERNAL_TOOLCHAIN ${ZARN_SYSROOT}/usr)
set(CMAKE_CXX_COMPILER_EXTERNAL_TOOLCHAIN ${ZARN_SYSROOT}/usr)
# Debian's armhf baseline (ARMv7-A, VFPv3-D16, Thumb-2), the code GCC builds for that port.
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb")
# The binutils of Debian's cross toolchain link and strip.
foreach(tool ld ar ranlib strip objcopy objdump readelf nm)
  string(TOUPPER ${tool} TOOL)
  set(CMAKE_${TOOL} /usr/bin/${ZARN_ARMHF_TRIPLE}-${tool})
endforeach()
# Libraries that no object uses are not recorded, as with Debian's own compilers.
set(CMAKE_EXE_LINKER_FLAGS_INIT "--ld-path=${CMAKE_LD} -Wl,--as-needed")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "--ld-path=${CMAKE_LD} -Wl,--as-needed")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "--ld-path=${CMAKE_LD} -Wl,--as-needed")

set(CMAKE_LIBRARY_ARCHITECTURE ${ZARN_ARMHF_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${ZARN_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# CMake packages also from prefixes outside the sysroot (CMAKE_PREFIX_PATH of a staged install),
# the sysroot's first.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${ZARN_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR} ${ZARN_SYSROOT}/usr/lib/${ZARN_ARMHF_TRIPLE}/pkgconfig:${ZARN_SYSROOT}/usr/share/pkgconfig)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static;-L;${ZARN_SYSROOT})
