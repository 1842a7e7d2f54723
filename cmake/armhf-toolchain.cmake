# Cross build for the boards' 32-bit Raspberry Pi OS (armhf, ARMv7) against the Debian 11
# (bullseye) sysroot of tools/armhf-sysroot.sh: clang in sysroot mode takes the sysroot's glibc
# 2.31 and GCC 10 libstdc++, so the result runs on bullseye and later. The host's GCC 12 cross
# runtime is not used: its libstdc++ needs newer glibc symbols than bullseye has.
# ZARN_SYSROOT (cache variable or environment) picks another sysroot. Tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armhf)
if(NOT ZARN_SYSROOT)
  if(DEFINED ENV{ZARN_SYSROOT})
    set(ZARN_SYSROOT $ENV{ZARN_SYSROOT})
  else()
    get_filename_component(ZARN_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build-sysroot/bullseye-armhf ABSOLUTE)
  endif()
endif()
set(ZARN_SYSROOT ${ZARN_SYSROOT} CACHE PATH "Debian bullseye armhf sysroot")
# try_compile projects see the sysroot too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZARN_SYSROOT)
# The project's own sysroot is assembled on first use (cached afterwards).
if(NOT EXISTS ${ZARN_SYSROOT}/usr/include/stdio.h AND NOT DEFINED ENV{ZARN_SYSROOT})
  execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../tools/armhf-sysroot.sh OUTPUT_QUIET)
endif()
if(NOT EXISTS ${ZARN_SYSROOT}/usr/include/stdio.h)
  message(FATAL_ERROR "No armhf sysroot in ${ZARN_SYSROOT}: see tools/armhf-sysroot.sh")
endif()
set(CMAKE_SYSROOT ${ZARN_SYSROOT})

set(ZARN_ARMHF_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${ZARN_ARMHF_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${ZARN_ARMHF_TRIPLE})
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
