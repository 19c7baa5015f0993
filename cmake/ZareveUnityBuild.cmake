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
set(ZAREVE_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per translation unit of a library in unity builds")
set(ZAREVE_UNITY_TEST_BATCH_SIZE 16 CACHE STRING "Sources per translation unit of a test program in unity builds")

# zareve_unity_build(<target> [BATCH <sources per unit>] [BY_FOLDER])
# BY_FOLDER, for a static library whose subfolders each add their sources:
# a batch holds sources of one subfolder only. A program that links the
# library takes whole batches from it, and a batch of two folders would take
# the second folder's dependencies along (a foundation test program loading
# ffmpeg, OpenCV and Tesseract), making every link and every start slower.
function(zareve_unity_build target)
  cmake_parse_arguments(U "BY_FOLDER" "BATCH" "" ${ARGN})
  if(NOT ZAREVE_UNITY_BUILD)
    return()
  endif()
  if(NOT U_BATCH)
    set(U_BATCH ${ZAREVE_UNITY_BATCH_SIZE})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${U_BATCH})
  if(U_BY_FOLDER)
    # Sources arrive from the subfolders later; they are grouped once the
    # target's folder has been read to its end (the deferred call's arguments
    # are read then, hence written out here).
    cmake_language(EVAL CODE
      "cmake_language(DEFER CALL zareve_unity_group_by_folder [[${target}]] [[${U_BATCH}]])")
  endif()
  # GCC takes each source of a unity unit for a header and warns about every
  # type in an anonymous namespace that a coroutine frame or a member uses.
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
endfunction()

function(zareve_unity_group_by_folder target batch)
  get_target_property(sources ${target} SOURCES)
  get_target_property(root ${target} SOURCE_DIR)
  set(folders "")
  foreach(source ${sources})
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${root}")
    if(NOT path MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    get_source_file_property(apart "${path}" TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(apart)
      continue()
    endif()
    file(RELATIVE_PATH relative "${root}" "${path}")
    if(relative MATCHES "^([^/]+)/")
      set(folder ${CMAKE_MATCH_1})
    else()
      set(folder top)
    endif()
    string(MAKE_C_IDENTIFIER "${folder}" folder)
    if(NOT folder IN_LIST folders)
      list(APPEND folders ${folder})
    endif()
    list(APPEND in_${folder} "${path}")
  endforeach()
  foreach(folder ${folders})
    # Batches of a folder as even as the batch size allows.
    list(LENGTH in_${folder} count)
    math(EXPR units "(${count} + ${batch} - 1) / ${batch}")
    math(EXPR per_unit "(${count} + ${units} - 1) / ${units}")
    set(index 0)
    foreach(path ${in_${folder}})
      math(EXPR unit "${index} / ${per_unit}")
      set_source_files_properties("${path}" TARGET_DIRECTORY ${target}
        PROPERTIES UNITY_GROUP "${folder}_${unit}")
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
endfunction()

# Test programs and the test support libraries are built in batches as well
# when they have more than one source (ZAREVE_UNITY_TESTS, on by default): a
# test file spends most of its compile time in GoogleTest, the JSON library
# and the core's headers, which a batch parses once. A program of one source
# gains nothing so and keeps its compiler cache entries. Test files of one
# program keep their file-local helpers' names apart, and a helper two of them
# share lives once in a test header.
option(ZAREVE_UNITY_TESTS "Compile test programs in batches of sources" ON)
function(zareve_unity_test_build target)
  list(LENGTH ARGN count)
  if(NOT ZAREVE_UNITY_TESTS OR count LESS 2)
    return()
  endif()
  zareve_unity_build(${target} BATCH ${ZAREVE_UNITY_TEST_BATCH_SIZE})
endfunction()
