# Runs in CPack after the install into the staging folder (CPACK_PRE_BUILD_SCRIPTS): strips the
# debug sections of every static library there, reproducibly (deterministic archive members).
file(GLOB_RECURSE archives LIST_DIRECTORIES false ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.a)
foreach(a IN LISTS archives)
  execute_process(COMMAND ${CPACK_ZARN_STRIP} --strip-debug --remove-section=.comment --remove-section=.note
                          --enable-deterministic-archives ${a} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "strip of ${a} failed: ${rc}")
  endif()
endforeach()
