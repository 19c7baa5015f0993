include(GoogleTest)

# The tiny random-weight language model that tests run llama-server with;
# generated at build time by tools/tiny_gguf (target zareve_tiny_model).
set(ZAREVE_TINY_MODEL "${CMAKE_BINARY_DIR}/test-models/tiny-qwen2.gguf")
# Its steered sibling, which answers "{}" to everything and stops, with a
# declared context of 32768.
set(ZAREVE_TERSE_MODEL "${CMAKE_BINARY_DIR}/test-models/tiny-qwen2-terse.gguf")

# zareve_add_test(<name> LABEL <subsystem folder> SOURCES ... LIBS ...
#                 [ENVIRONMENT VAR=value ...] [NEEDS_TINY_MODEL] [TIMEOUT seconds])
# One GoogleTest program; every test in it carries the folder's label, so
# `ctest -L <folder>` runs one subsystem. Every test sees ZAREVE_LLAMA_SERVER
# and ZAREVE_TINY_MODEL (and ZAREVE_TERSE_MODEL) besides its own ENVIRONMENT values.
function(zareve_add_test name)
  cmake_parse_arguments(T "NEEDS_TINY_MODEL" "LABEL;TIMEOUT" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # Test media is generated (ffmpeg lavfi, espeak-ng) on first use and kept
  # per folder in the build tree. The folder reaches the program through its
  # environment, not a compiled-in path, so a clone elsewhere shares the
  # compiler cache (see cmake/test_media_dir.h).
  target_compile_options(${name} PRIVATE -include ${CMAKE_SOURCE_DIR}/cmake/test_media_dir.h)
  if(T_NEEDS_TINY_MODEL)
    add_dependencies(${name} zareve_tiny_model)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})

  # gtest_discover_tests flattens a list-valued ENVIRONMENT property (only the
  # first variable would survive), so the environment is set by a script that
  # ctest runs after the discovered tests are known.
  set(environment "ZAREVE_LLAMA_SERVER=${ZAREVE_LLAMA_SERVER}" "ZAREVE_TINY_MODEL=${ZAREVE_TINY_MODEL}"
      "ZAREVE_TERSE_MODEL=${ZAREVE_TERSE_MODEL}" "ZAREVE_TEST_MEDIA_DIR=${CMAKE_CURRENT_BINARY_DIR}/test-media"
      ${T_ENVIRONMENT})
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
  file(GENERATE OUTPUT "${script}" CONTENT
"if(${name}_TESTS)
  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${environment}]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
