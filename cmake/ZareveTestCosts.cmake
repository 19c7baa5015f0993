# Included by ctest for each test program, with the program's ctest tests in
# zareve_tests: gives the tests (or suites, "Suite.*") named in test_costs.txt
# their COST, so a parallel run starts the slowest first and a run on few
# cores does not end waiting for one long test started late. ctest replaces
# these with the times it measures itself once a build folder has run its
# tests.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/test_costs.txt" zareve_cost_lines REGEX "^[0-9]")
foreach(zareve_cost_line IN LISTS zareve_cost_lines)
  if(zareve_cost_line MATCHES "^([0-9.]+) +(.+)$")
    list(FIND zareve_tests "${CMAKE_MATCH_2}" zareve_cost_index)
    if(NOT zareve_cost_index EQUAL -1)
      set_tests_properties("${CMAKE_MATCH_2}" PROPERTIES COST ${CMAKE_MATCH_1})
    endif()
  endif()
endforeach()
