# Simulated board for tests. Any test folder may include this file (the order in which test folders
# are added does not matter):
#   include(${PROJECT_SOURCE_DIR}/tests/simboard/SimBoard.cmake)
#   add_executable(my_test my_test.cpp)
#   zarn_add_board_test(my_test)      # every test case runs in its own fresh board, label "board"
include_guard(GLOBAL)
set(ZARN_SIMBOARD_SRC ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")
set(ZARN_SIMBOARD ${ZARN_SIMBOARD_SRC}/simboard CACHE INTERNAL "")
set(ZARN_FAKE_SIBLING ${CMAKE_BINARY_DIR}/tests/simboard/zarn_fake_sibling CACHE INTERNAL "")

add_executable(zarn_fake_sibling ${ZARN_SIMBOARD_SRC}/fake_sibling.c)
set_target_properties(zarn_fake_sibling PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/simboard)

add_library(zarn_simboard STATIC ${ZARN_SIMBOARD_SRC}/simboard.cpp)
target_include_directories(zarn_simboard PUBLIC ${ZARN_SIMBOARD_SRC})
target_link_libraries(zarn_simboard PUBLIC GTest::gtest)
add_dependencies(zarn_simboard zarn_fake_sibling)

# zarn_add_board_test(target [LABELS extra...] [TIMEOUT seconds])
function(zarn_add_board_test target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  target_link_libraries(${target} PRIVATE zarn_simboard GTest::gtest_main)
  # The board runs native programs in namespaces: a cross build compiles board tests but
  # registers them only in the native build.
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
               ${ZARN_SIMBOARD} --sibling ${ZARN_FAKE_SIBLING} --)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "board;${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()
