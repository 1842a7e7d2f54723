# Debian's build flags (the dpkg-buildflags set) for every target of the project:
# - large files: 64-bit off_t and ino_t, so that readdir and stat work on file systems with 64-bit
#   inode numbers (XFS, btrfs, NFS) in 32-bit builds instead of failing with EOVERFLOW;
# - 64-bit time_t on the 32-bit ports of trixie and later, whose libraries (libpcap among them)
#   were rebuilt with it: their records holding a time_t have that layout only;
# - hardening: fortified libc calls (optimised builds only; the sanitizers check those calls
#   themselves), the strong stack protector, format checks, read-only relocations bound at start.
# Position-independent executables are the default of Debian's compilers.
include(${CMAKE_CURRENT_LIST_DIR}/DebianRelease.cmake)

add_compile_definitions(_FILE_OFFSET_BITS=64)
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND ZARN_DEBIAN_VERSION GREATER_EQUAL 13 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|ARM|aarch64)")
  set(_zarn_time64 ON)
else()
  set(_zarn_time64 OFF)
endif()
option(ZARN_TIME64 "Build with a 64-bit time_t (_TIME_BITS=64), as the 32-bit ARM ports of Debian 13 do" ${_zarn_time64})
if(ZARN_TIME64)
  add_compile_definitions(_TIME_BITS=64)
endif()

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
if(NOT ZARN_SANITIZE AND NOT ZARN_FUZZ)
  # A compiler may define its own level; this one is Debian's.
  add_compile_options(
    "$<$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
add_link_options(-Wl,-z,relro -Wl,-z,now)
