# Included by ctest for each test program, with the program's ctest tests in
# zareve_tests and the cores each keeps busy in zareve_cores: gives the tests
# (or suites, "Suite.*") named in test_costs.txt their COST, so a parallel run
# starts the slowest first and a run on few cores does not end waiting for one
# long test started late. A test that holds several cores costs its seconds
# once per core: ctest starts such a test only while that many cores are free,
# which at the start of a run they are, and later only once every test that
# holds one core has ended. ctest replaces these with the times it measures
# itself once a build folder has run its tests.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/test_costs.txt" zareve_cost_lines REGEX "^[0-9]")
foreach(zareve_cost_line IN LISTS zareve_cost_lines)
  if(zareve_cost_line MATCHES "^([0-9]+)(\\.[0-9]*)? +(.+)$")
    set(zareve_cost_name "${CMAKE_MATCH_3}")
    math(EXPR zareve_cost "${CMAKE_MATCH_1} * ${zareve_cores}")
    list(FIND zareve_tests "${zareve_cost_name}" zareve_cost_index)
    if(NOT zareve_cost_index EQUAL -1)
      set_tests_properties("${zareve_cost_name}" PROPERTIES COST ${zareve_cost})
    endif()
  endif()
endforeach()
