# Fails when CHECKED_IN differs from GENERATED, saying how to bring it up to
# date. WRITER names the target that writes GENERATED.
if(NOT DEFINED WRITER)
  set(WRITER kelo_command_types)
endif()
if(NOT EXISTS "${GENERATED}")
  message(FATAL_ERROR "${GENERATED} was not written: build the target ${WRITER}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${GENERATED}" "${CHECKED_IN}" RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "${CHECKED_IN} is not what the native declarations give; update it with\n"
                      "  cp ${GENERATED} ${CHECKED_IN}")
endif()
