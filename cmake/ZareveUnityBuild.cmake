# Unity builds: a target's sources are compiled a few at a time as one
# translation unit, so the heavy headers they share (the JSON library, Qt,
# GoogleTest, the standard library, the core's types) are parsed once per
# batch instead of once per file. The core and application libraries and the
# interface's folder libraries are built so by default; the interface's test
# programs can be (ZAREVE_UNITY_TESTS, below).
# Files of one batch share a translation unit: helpers in anonymous namespaces
# need distinct names, headers must not use Qt's keyword macros (slots,
# signals, emit) as names, and a file that cannot share one is listed with
# set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON).
# -DZAREVE_UNITY_BUILD=OFF compiles file by file (quicker rebuilds while
# editing one file; the compiler cache then holds other objects than CI's).
option(ZAREVE_UNITY_BUILD "Compile libraries and test programs in batches of sources" ON)
set(ZAREVE_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per translation unit of a library in unity builds")
set(ZAREVE_UNITY_TEST_BATCH_SIZE 8 CACHE STRING "Sources per translation unit of a test program in unity builds")

# zareve_unity_build(<target> [BATCH <sources per unit>])
function(zareve_unity_build target)
  cmake_parse_arguments(U "" "BATCH" "" ${ARGN})
  if(NOT ZAREVE_UNITY_BUILD)
    return()
  endif()
  if(NOT U_BATCH)
    set(U_BATCH ${ZAREVE_UNITY_BATCH_SIZE})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${U_BATCH})
  # GCC takes each source of a unity unit for a header and warns about every
  # type in an anonymous namespace that a coroutine frame or a member uses.
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
endfunction()

# Test programs and the test support libraries are built in batches as well
# when they have more than one source (ZAREVE_UNITY_TESTS, on by default): a
# test file spends most of its compile time in GoogleTest, the JSON library
# and the core's headers, which a batch parses once. A program of one source
# gains nothing so and keeps its compiler cache entries. The test files named
# in cmake/unity_tests_apart.txt share helper names with a file of their own
# program and are compiled on their own until those are renamed apart.
option(ZAREVE_UNITY_TESTS "Compile test programs in batches of sources" ON)
function(zareve_unity_test_build target)
  list(LENGTH ARGN count)
  if(NOT ZAREVE_UNITY_TESTS OR count LESS 2)
    return()
  endif()
  zareve_unity_build(${target} BATCH ${ZAREVE_UNITY_TEST_BATCH_SIZE})
  file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/unity_tests_apart.txt apart REGEX "^[^#]")
  foreach(source ${ARGN})
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH path "${CMAKE_SOURCE_DIR}" "${path}")
    if(path IN_LIST apart)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
