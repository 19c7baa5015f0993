# Included by ctest for each test program (see zareve_add_test), with
#   zareve_program      the test program
#   zareve_list         its tests, one full GoogleTest name a line
#                       (written after each link by ZareveListTests.cmake)
#   zareve_label, zareve_timeout, zareve_working_dir, zareve_environment
#   zareve_cores            the cores each of its tests keeps busy
#   zareve_one_per_process  ON: every test a ctest test of its own
#
# Every test sees its timeout as ZAREVE_TEST_TIMEOUT_SECONDS (the widget
# tests write the stacks of their threads at half of it) and its cores, which
# ctest reserves for it (PROCESSORS), as ZAREVE_TEST_CORES.
#
# Registers one ctest test per GoogleTest suite, named "Suite.*" and run with
# --gtest_filter=Suite.*: starting a test program loads a few hundred shared
# libraries (about half a CPU-second), so a process per test spent most of
# the suite's CPU on starts. The tests named in test_costs.txt (the slow ones)
# stay ctest tests of their own, so ctest can start them first and spread
# them over the cores; a suite left with one test is registered under that
# test's name. A disabled test (DISABLED_ in its name) is registered alone and
# disabled, so ctest lists it as not run. A suite's tests share a process: each test leaves the process
# as it found it (environment, working folder, statics, threads).
set(zareve_tests "")

# Two programs may have suites of one name, and ctest sets a property on every
# test of a name: the program that registers a name second gets its own name
# before it ("appmodel_tests:Documents.*").
function(zareve_register name filter timeout)
  get_property(taken GLOBAL PROPERTY ZAREVE_CTEST_NAMES)
  list(FIND taken "${name}" index)
  if(NOT index EQUAL -1)
    get_filename_component(program "${zareve_program}" NAME)
    set(name "${program}:${name}")
  endif()
  set_property(GLOBAL APPEND PROPERTY ZAREVE_CTEST_NAMES "${name}")
  add_test("${name}" "${zareve_program}" "--gtest_filter=${filter}")
  set_tests_properties("${name}" PROPERTIES
    LABELS "${zareve_label}"
    TIMEOUT ${timeout}
    PROCESSORS ${zareve_cores}
    WORKING_DIRECTORY "${zareve_working_dir}"
    ENVIRONMENT "${zareve_environment};ZAREVE_TEST_TIMEOUT_SECONDS=${timeout};ZAREVE_TEST_CORES=${zareve_cores}")
  # A single test that GoogleTest skipped shows as skipped; a suite is
  # judged by its exit status alone, so a skip never hides a failure beside it.
  if(NOT name MATCHES "\\*$")
    set_tests_properties("${name}" PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endif()
  set(zareve_tests ${zareve_tests} "${name}" PARENT_SCOPE)
  set(zareve_registered "${name}" PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${zareve_list}")
  # Not built yet: a test that fails and says so.
  get_filename_component(zareve_name "${zareve_program}" NAME)
  add_test("${zareve_name}_NOT_BUILT" "${zareve_name}_NOT_BUILT")
  return()
endif()

set(zareve_slow "")
if(NOT zareve_one_per_process)
  file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/test_costs.txt" zareve_cost_lines REGEX "^[0-9]")
  foreach(zareve_cost_line IN LISTS zareve_cost_lines)
    if(zareve_cost_line MATCHES "^[0-9.]+ +(.+)$")
      list(APPEND zareve_slow "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()

# Suites in the order the program lists them, each with its tests.
file(STRINGS "${zareve_list}" zareve_names)
set(zareve_suites "")
foreach(zareve_test IN LISTS zareve_names)
  string(FIND "${zareve_test}" "." zareve_dot)
  string(SUBSTRING "${zareve_test}" 0 ${zareve_dot} zareve_suite)
  list(FIND zareve_suites "${zareve_suite}" zareve_index)
  if(zareve_index EQUAL -1)
    list(APPEND zareve_suites "${zareve_suite}")
    set("zareve_members_${zareve_suite}" "")
  endif()
  list(APPEND "zareve_members_${zareve_suite}" "${zareve_test}")
endforeach()

foreach(zareve_suite IN LISTS zareve_suites)
  set(zareve_grouped "")
  set(zareve_alone "")
  foreach(zareve_test IN LISTS "zareve_members_${zareve_suite}")
    list(FIND zareve_slow "${zareve_test}" zareve_index)
    if(zareve_test MATCHES "(^|[./])DISABLED_")
      # GoogleTest lists a disabled test but never runs it: ctest shows it
      # as disabled (not run), never as passed.
      list(APPEND zareve_alone "${zareve_test}")
      zareve_register("${zareve_test}" "${zareve_test}" ${zareve_timeout})
      set_tests_properties("${zareve_registered}" PROPERTIES DISABLED TRUE)
    elseif(zareve_one_per_process OR NOT zareve_index EQUAL -1)
      list(APPEND zareve_alone "${zareve_test}")
      zareve_register("${zareve_test}" "${zareve_test}" ${zareve_timeout})
    else()
      list(APPEND zareve_grouped "${zareve_test}")
    endif()
  endforeach()
  list(LENGTH zareve_grouped zareve_count)
  if(zareve_count EQUAL 1)
    zareve_register("${zareve_grouped}" "${zareve_grouped}" ${zareve_timeout})
  elseif(zareve_count GREATER 1)
    set(zareve_filter "${zareve_suite}.*")
    if(zareve_alone)
      string(REPLACE ";" ":" zareve_excluded "${zareve_alone}")
      string(APPEND zareve_filter "-${zareve_excluded}")
    endif()
    # The program's timeout is for one test; a suite gets it once plus
    # half a minute for each further test (its tests each took under five
    # seconds in a whole run on a loaded machine, or they would be listed
    # in test_costs.txt and run alone).
    math(EXPR zareve_suite_timeout "${zareve_timeout} + 30 * (${zareve_count} - 1)")
    zareve_register("${zareve_suite}.*" "${zareve_filter}" ${zareve_suite_timeout})
  endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/ZareveTestCosts.cmake")
