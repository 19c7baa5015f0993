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

# Test programs and test support libraries of a folder tree that sets the
# variable ZAREVE_UNITY_TEST_FOLDER (the interface's) are built in batches when
# they have more than one source and ZAREVE_UNITY_TESTS is on; a program of one
# source gains nothing so and keeps its compiler cache entries. Off by default:
# the interface's test helpers were renamed apart and the first batches
# compiled, but no whole build and run with it has been made yet. Elsewhere
# test helpers still share names across the files of one program.
option(ZAREVE_UNITY_TESTS "Compile the interface's test programs in batches of sources" OFF)
function(zareve_unity_test_build target)
  list(LENGTH ARGN count)
  if(ZAREVE_UNITY_TESTS AND ZAREVE_UNITY_TEST_FOLDER AND count GREATER 1)
    zareve_unity_build(${target} BATCH ${ZAREVE_UNITY_TEST_BATCH_SIZE})
  endif()
endfunction()
