# Opt-in instrumented builds, each in a build folder of its own:
#   -DZAREVE_SANITIZE=ON  everything with AddressSanitizer and
#                         UndefinedBehaviorSanitizer (scripts/test.sh --sanitize)
#   -DZAREVE_FUZZ=ON      the same with clang's libFuzzer coverage, and the
#                         fuzz targets of DedavaCore/fuzz (scripts/fuzz.sh)
# Any finding stops the program: nothing is recovered from.
option(ZAREVE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ZAREVE_FUZZ "Build the libFuzzer targets (clang only), sanitizers included" OFF)

if(ZAREVE_SANITIZE OR ZAREVE_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ZAREVE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZAREVE_FUZZ needs clang (for example -DCMAKE_C_COMPILER=clang-14 "
                        "-DCMAKE_CXX_COMPILER=clang++-14).")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
