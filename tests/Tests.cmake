# Test programs. Every program is named test_<folder>_<subject> and made by one call:
#   zarn_add_test(<subject> KIND unit|radio|board SOURCES files... [LIBS targets...] [DEFINES defs...]
#                 [DEPENDS targets...] [TIMEOUT seconds])
# unit: pure tests, run as they are (also under qemu in the armhf build); radio: the virtual air
# (network namespaces, native build only); board: the simulated board (zarn_add_board_test of
# sim/board). Fuzz targets have their own helper, tests/Fuzz.cmake.
# CTest names are gtest's (NO_PRETTY_VALUES): a parameterised case is named by its name generator,
# without the printed parameter, which for a struct shows its raw bytes and pointers.
include_guard(GLOBAL)

function(zarn_add_test subject)
  cmake_parse_arguments(ARG "" "KIND;TIMEOUT" "SOURCES;LIBS;DEFINES;DEPENDS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(target test_${folder}_${subject})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_compile_definitions(${target} PRIVATE ${ARG_DEFINES})
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
  if(ARG_KIND STREQUAL "board")
    if(ARG_TIMEOUT)
      zarn_add_board_test(${target} TIMEOUT ${ARG_TIMEOUT})
    else()
      zarn_add_board_test(${target})
    endif()
  elseif(ARG_KIND STREQUAL "unit" OR ARG_KIND STREQUAL "radio")
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
    set(timeout_property)
    if(ARG_TIMEOUT)
      set(timeout_property TIMEOUT ${ARG_TIMEOUT})
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES LABELS ${ARG_KIND} ${timeout_property})
  else()
    message(FATAL_ERROR "zarn_add_test(${subject}): KIND must be unit, radio or board")
  endif()
  set(ZARN_TEST_TARGET ${target} PARENT_SCOPE)
endfunction()
