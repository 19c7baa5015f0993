# Run after a test program is linked:
#   cmake -D PROGRAM=<test program> -D OUTPUT=<list file> -D TIMEOUT=<s> -P ZareveListTests.cmake
# Asks the program for its GoogleTest tests (--gtest_list_tests) and writes
# their full names ("Suite.Test", "Prefix/Suite.Test/Name"), one a line, for
# ZareveRegisterTests.cmake to register with ctest. A program that cannot list
# its tests fails the build, naming the program and what it printed.
execute_process(
  COMMAND "${PROGRAM}" --gtest_list_tests
  TIMEOUT ${TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Could not list the tests of ${PROGRAM} (${result}):\n${listing}${errors}")
endif()

# Comments ("# GetParam() = ...") may hold characters that a CMake list
# treats specially; test and suite names never do.
string(REPLACE ";" " " listing "${listing}")
string(REPLACE "[" " " listing "${listing}")
string(REPLACE "]" " " listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(names "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.( *#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(suite AND line MATCHES "^  ([A-Za-z0-9_/]+)( +#.*)?$")
    string(APPEND names "${suite}.${CMAKE_MATCH_1}\n")
  endif()
endforeach()
# Written only when it changes, so ctest's view of an unchanged program's
# tests keeps its time stamp.
set(previous "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL names)
  file(WRITE "${OUTPUT}" "${names}")
endif()
