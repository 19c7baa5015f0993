# ctest runs a test program once per GoogleTest suite (the slow tests named
# in cmake/test_costs.txt once per test); ON runs every test in a process of
# its own, to find a test that depends on what another left in the process.
option(ZAREVE_ONE_TEST_PER_PROCESS "Run every GoogleTest test in a process of its own" OFF)

# The tiny random-weight language model that tests run llama-server with;
# generated at build time by tools/tiny_gguf (target zareve_tiny_model).
set(ZAREVE_TINY_MODEL "${CMAKE_BINARY_DIR}/test-models/tiny-qwen2.gguf")
# Its steered sibling, which answers "{}" to everything and stops, with a
# declared context of 32768.
set(ZAREVE_TERSE_MODEL "${CMAKE_BINARY_DIR}/test-models/tiny-qwen2-terse.gguf")

# Test code, in test programs and in the support libraries several programs
# share, is compiled alike.
function(zareve_compile_as_test_code target)
  # Test media is generated (ffmpeg lavfi, espeak-ng) on first use and kept in
  # one folder of the build tree that every test program shares, so a file two
  # folders' tests use is made once (a name always stands for the same media);
  # the folder reaches the program through its environment (cmake/test_paths.h).
  target_compile_options(${target} PRIVATE -include ${CMAKE_SOURCE_DIR}/cmake/test_paths.h)
  # Test code is compiled with the optimisation meant for debugging (-Og)
  # and line tables only: it is mostly assertions and fixtures, and compiles
  # faster so (the test programs and support libraries took 2,156 CPU-seconds
  # at -Og against 2,434 at -O1, in objects half as large again); the code
  # under test keeps the build type's flags.
  # Where a test program is linked without them anyway (zareve_add_test
  # strips them), test code is compiled without line tables at all: the same
  # machine code in a quarter of the object size and about a tenth less
  # compile time.
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    zareve_tests_strip_debug_info(strip)
    if(strip)
      target_compile_options(${target} PRIVATE -Og -g0)
    else()
      target_compile_options(${target} PRIVATE -Og -g1)
    endif()
  endif()
endfunction()

# Whether a RelWithDebInfo test program drops debug information when linked:
# yes unless a debugger (ZAREVE_FULL_DEBUG_INFO) or the reports of the
# sanitized and fuzzing builds want its line tables.
function(zareve_tests_strip_debug_info out)
  if(NOT ZAREVE_FULL_DEBUG_INFO AND NOT ZAREVE_SANITIZE AND NOT ZAREVE_FUZZ)
    set(${out} ON PARENT_SCOPE)
  else()
    set(${out} OFF PARENT_SCOPE)
  endif()
endfunction()

# zareve_add_test_support(<name> SOURCES ... LIBS ... [INCLUDES folders...]
#                         [PATHS NAME ...])
# Helpers that several test programs share (fixtures, reference
# implementations, model writers), compiled once into a static library that
# the programs link, rather than once per program. PATHS names the
# zareve_test_paths() macros the helpers read; each program that links the
# library sets their values.
function(zareve_add_test_support name)
  cmake_parse_arguments(S "" "" "SOURCES;LIBS;INCLUDES;PATHS" ${ARGN})
  add_library(${name} STATIC ${S_SOURCES})
  target_link_libraries(${name} PUBLIC ${S_LIBS} GTest::gtest GTest::gmock)
  target_include_directories(${name} PUBLIC ${S_INCLUDES})
  zareve_compile_as_test_code(${name})
  zareve_unity_test_build(${name} ${S_SOURCES})
  foreach(key ${S_PATHS})
    target_compile_definitions(${name} PRIVATE "${key}=(::zareve_test_paths::named(\"${key}\"))")
  endforeach()
endfunction()

# zareve_add_test(<name> LABEL <subsystem folder> SOURCES ... LIBS ...
#                 [ENVIRONMENT VAR=value ...] [NEEDS_TINY_MODEL] [TIMEOUT seconds]
#                 [CORES count])
# One GoogleTest program; every test in it carries the folder's label, so
# `ctest -L <folder>` runs one subsystem. ctest runs it once per suite (see
# cmake/ZareveRegisterTests.cmake); TIMEOUT is the seconds for one test.
# CORES (1 unless given) is how many cores its tests keep busy: ctest counts
# them against its -j (the tests' PROCESSORS), and the tests read the number
# as ZAREVE_TEST_CORES and spread their work over that many threads
# (testsupport/test_cores.h) instead of over every core of the machine.
# Every test sees ZAREVE_LLAMA_SERVER and ZAREVE_TINY_MODEL (and
# ZAREVE_TERSE_MODEL) besides its own ENVIRONMENT values.
function(zareve_add_test name)
  cmake_parse_arguments(T "NEEDS_TINY_MODEL" "LABEL;TIMEOUT;CORES" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(NOT T_CORES)
    set(T_CORES 1)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock
    zareve_standard_string_definitions)
  # A test program keeps its symbols (a crash's backtrace still names the
  # functions) but not the line tables of everything it links: each program
  # would otherwise carry the whole core's, about 30 MB, which made linking
  # the test programs take twice as long and the build folder 8 GB larger.
  # GoogleTest's failures name file and line without them;
  # -DZAREVE_FULL_DEBUG_INFO=ON keeps everything, for a debugger, and the
  # sanitized and fuzzing builds keep the line tables their reports name.
  zareve_tests_strip_debug_info(strip)
  if(strip)
    target_link_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-Wl,--strip-debug>)
  endif()
  zareve_compile_as_test_code(${name})
  zareve_unity_test_build(${name} ${T_SOURCES})
  if(T_NEEDS_TINY_MODEL)
    add_dependencies(${name} zareve_tiny_model)
  endif()
  # The program's tests are listed after each link; ctest registers them from
  # that list, one ctest test per GoogleTest suite (cmake/ZareveRegisterTests.cmake).
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${name}>
      -D OUTPUT=${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.txt -D TIMEOUT=60
      -P ${CMAKE_SOURCE_DIR}/cmake/ZareveListTests.cmake
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    VERBATIM)

  # OpenMP threads (ggml's, Tesseract's, those of the programs a test runs)
  # sleep when idle instead of spinning: a spinning team burns a core that
  # the tests running beside it need (one queue test spent 30 of its 34
  # CPU-seconds spinning). Large writes keep a working margin of 1–2 GB free
  # on their disk; the tests' writes are small, and a 16 MB margin keeps them
  # from failing on a machine whose disk happens to be nearly full.
  # Tests have no session bus unless they start their own: without an
  # address, D-Bus would fork a bus launcher from a process full of threads,
  # and under AddressSanitizer that child can hang on an allocator lock held
  # at the fork, leaving the test waiting for the bus until its timeout.
  # zareve_test_paths() adds to the environment later, so the script reads
  # the target's property when it is written.
  set_property(TARGET ${name} PROPERTY ZAREVE_TEST_ENVIRONMENT
    "ZAREVE_LLAMA_SERVER=${ZAREVE_LLAMA_SERVER}" "ZAREVE_TINY_MODEL=${ZAREVE_TINY_MODEL}"
    "ZAREVE_TERSE_MODEL=${ZAREVE_TERSE_MODEL}" "ZAREVE_TEST_MEDIA_DIR=${CMAKE_BINARY_DIR}/test-media"
    "OMP_WAIT_POLICY=PASSIVE" "DEDAVA_WORKING_MARGIN_BYTES=16777216"
    "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/zareve-tests-have-no-session-bus" ${T_ENVIRONMENT})
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_register.cmake")
  file(GENERATE OUTPUT "${script}" CONTENT
"set(zareve_program [==[$<TARGET_FILE:${name}>]==])
set(zareve_list [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.txt]==])
set(zareve_label [==[${T_LABEL}]==])
set(zareve_timeout ${T_TIMEOUT})
set(zareve_cores ${T_CORES})
set(zareve_working_dir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(zareve_environment [==[$<TARGET_GENEX_EVAL:${name},$<TARGET_PROPERTY:${name},ZAREVE_TEST_ENVIRONMENT>>]==])
set(zareve_one_per_process ${ZAREVE_ONE_TEST_PER_PROCESS})
include([==[${CMAKE_SOURCE_DIR}/cmake/ZareveRegisterTests.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# zareve_test_paths(<test program> NAME=path ...)
# Paths a test program names in its code as the macro NAME (a const char*):
# programs it runs ($<TARGET_FILE:…>), fixture folders, generated models. The
# value goes into the program's environment and NAME reads it from there, so
# no absolute path is compiled in (see cmake/test_paths.h).
function(zareve_test_paths name)
  foreach(pair ${ARGN})
    string(FIND "${pair}" "=" equals)
    string(SUBSTRING "${pair}" 0 ${equals} key)
    target_compile_definitions(${name} PRIVATE "${key}=(::zareve_test_paths::named(\"${key}\"))")
    set_property(TARGET ${name} APPEND PROPERTY ZAREVE_TEST_ENVIRONMENT "${pair}")
  endforeach()
endfunction()
