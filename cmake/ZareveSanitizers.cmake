# Opt-in instrumented builds, each in a build folder of its own:
#   -DZAREVE_SANITIZE=ON  everything with AddressSanitizer and
#                         UndefinedBehaviorSanitizer (scripts/test.sh --sanitize),
#                         and the owner-thread checks of the Debug build
#   -DZAREVE_FUZZ=ON      the same with clang's libFuzzer coverage, and the
#                         fuzz targets of DedavaCore/fuzz (scripts/fuzz.sh)
# Any finding stops the program: nothing is recovered from.
option(ZAREVE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ZAREVE_FUZZ "Build the libFuzzer targets (clang only), sanitizers included" OFF)

if(ZAREVE_SANITIZE OR ZAREVE_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Debug and instrumented builds check that an object's Lifetime, its guarded
# callbacks and its watches are used on the thread that owns the object
# (DedavaApp/async/lifetime.h): a callback run on a worker stops the program
# there instead of racing with the object's destruction.
if(ZAREVE_SANITIZE OR ZAREVE_FUZZ)
  add_compile_definitions(ZAREVE_CHECK_OWNER_THREAD=1)
else()
  add_compile_definitions($<$<CONFIG:Debug>:ZAREVE_CHECK_OWNER_THREAD=1>)
endif()

if(ZAREVE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZAREVE_FUZZ needs clang (for example -DCMAKE_C_COMPILER=clang-14 "
                        "-DCMAKE_CXX_COMPILER=clang++-14).")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# zareve_list_fuzz_target(<name> SEEDS <seed program>) puts the fuzz target
# <name>_fuzzer on the list scripts/fuzz.sh runs, with the program that
# writes its starting corpus (called with the corpus folder). The list,
# <build>/fuzz-targets.txt, holds one line per target: its name, then the
# paths of the fuzzer and of the seed program relative to the build folder.
# It is written once every folder has been read.
function(zareve_list_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SEEDS" "")
  if(NOT arg_SEEDS)
    message(FATAL_ERROR "zareve_list_fuzz_target(${name}) needs SEEDS <seed program>.")
  endif()
  get_target_property(fuzzer_dir ${name}_fuzzer BINARY_DIR)
  get_target_property(seeds_dir ${arg_SEEDS} BINARY_DIR)
  file(RELATIVE_PATH fuzzer_dir "${CMAKE_BINARY_DIR}" "${fuzzer_dir}")
  file(RELATIVE_PATH seeds_dir "${CMAKE_BINARY_DIR}" "${seeds_dir}")
  set_property(GLOBAL APPEND PROPERTY ZAREVE_FUZZ_TARGET_LINES
               "${name} ${fuzzer_dir}/${name}_fuzzer ${seeds_dir}/${arg_SEEDS}")
  add_dependencies(zareve_fuzzers ${name}_fuzzer ${arg_SEEDS})
endfunction()

function(_zareve_write_fuzz_target_list)
  get_property(lines GLOBAL PROPERTY ZAREVE_FUZZ_TARGET_LINES)
  list(JOIN lines "\n" text)
  file(WRITE "${CMAKE_BINARY_DIR}/fuzz-targets.txt" "${text}\n")
endfunction()

if(ZAREVE_FUZZ)
  # Every fuzzer and seed program, built by one target.
  add_custom_target(zareve_fuzzers)
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _zareve_write_fuzz_target_list)
endif()
