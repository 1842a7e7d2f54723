# libFuzzer targets. Any test folder may include this file:
#   include(${PROJECT_SOURCE_DIR}/tests/Fuzz.cmake)
#   zarn_add_fuzz_target(model SOURCES fuzz_model.cpp CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
# makes the program fuzz_model and the test fuzz.model (label "fuzz"), which runs it for SECONDS
# (default 20) from the corpus kept in the repository; new inputs go to a temporary directory.
# Targets exist only with -DZARN_FUZZ=ON (clang), where the whole library carries the fuzzer's
# coverage (base/CMakeLists.txt) and everything carries AddressSanitizer. The target
# zarn_fuzz_targets builds every fuzz program and only what they link (tools/fuzz.sh).
include_guard(GLOBAL)

# zarn_add_fuzz_target(name SOURCES files... CORPUS dir [DEFINES defs...] [INCLUDES dirs...] [SECONDS s])
function(zarn_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS;SECONDS" "SOURCES;DEFINES;INCLUDES" ${ARGN})
  if(NOT ZARN_FUZZ)
    return()
  endif()
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 20)
  endif()
  if(NOT TARGET zarn_fuzz_targets)
    add_custom_target(zarn_fuzz_targets)
  endif()
  add_executable(fuzz_${name} ${ARG_SOURCES})
  add_dependencies(zarn_fuzz_targets fuzz_${name})
  target_compile_definitions(fuzz_${name} PRIVATE ${ARG_DEFINES})
  target_include_directories(fuzz_${name} PRIVATE ${ARG_INCLUDES})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE zarn_base)
  add_test(NAME fuzz.${name}
           COMMAND sh -c "d=$(mktemp -d) && \"$0\" -max_total_time=${ARG_SECONDS} -timeout=5 \"$d\" \"$1\"; rc=$?; rm -rf \"$d\"; exit $rc"
                   $<TARGET_FILE:fuzz_${name}> ${ARG_CORPUS})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()
