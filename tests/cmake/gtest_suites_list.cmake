# Run by ctest when it starts (see gtest_suites.cmake): lists the suites of
# ${exe} and adds one test for each. An executable that is missing or cannot
# list its tests becomes one failing test named after it, so that a broken
# build never reads as a pass.
get_filename_component(name "${exe}" NAME)
if(NOT EXISTS "${exe}")
  add_test("${name}_NOT_BUILT" "${name}_NOT_BUILT")
  return()
endif()
execute_process(COMMAND "${exe}" --gtest_list_tests WORKING_DIRECTORY "${workdir}" TIMEOUT 60
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
  add_test("${name}_CANNOT_LIST" "${exe}" --gtest_list_tests)
  return()
endif()
# The listing names each suite on a line of its own ending in "." (typed and
# value-parameterised suites add "  # ..." after it); its cases follow, indented.
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    # Named with the executable's label: two folders may hold suites of one name.
    set(test "${label}:${suite}")
    add_test("${test}" "${exe}" "--gtest_filter=${suite}.*")
    set_tests_properties("${test}" PROPERTIES WORKING_DIRECTORY "${workdir}" TIMEOUT "${timeout}"
                         LABELS "${label}")
  endif()
endforeach()
