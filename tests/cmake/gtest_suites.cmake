# One ctest test per test suite of a GoogleTest executable, run as
# `exe --gtest_filter=Suite.*`: each test process pays the sanitizers'
# start-up (relocating and registering millions of instrumented sites, about a
# second each under AddressSanitizer) once per suite instead of once per case.
# The suites are listed when ctest starts, so a changed executable needs no
# new configure step.
#
# kelo_add_gtest_suites(target LABEL label TIMEOUT seconds)
function(kelo_add_gtest_suites target)
  cmake_parse_arguments(arg "" "LABEL;TIMEOUT" "" ${ARGN})
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(exe \"$<TARGET_FILE:${target}>\")
set(label \"${arg_LABEL}\")
set(timeout \"${arg_TIMEOUT}\")
set(workdir \"${CMAKE_CURRENT_BINARY_DIR}\")
include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gtest_suites_list.cmake\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
