# Third-party libraries. Everything but llama.cpp comes from Debian packages;
# llama.cpp is built once per machine by scripts/setup.sh into a cache folder.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
# GoogleTest is compiled here with the tests' own flags (C++20), as its
# authors advise, from the sources of Debian's googletest package, so that the
# library and the tests agree on every inline and template definition (Debian's
# prebuilt libgtest.a is C++17 code).
set(ZAREVE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian package googletest)")
if(NOT EXISTS ${ZAREVE_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest's sources are missing at ${ZAREVE_GOOGLETEST_SOURCE}: install Debian's googletest package (scripts/setup.sh does)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZAREVE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(CURL REQUIRED)
# cpp-httplib: only for test servers on 127.0.0.1.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# sentencepiece: the speech library's CTC tokenizer.
pkg_check_modules(SENTENCEPIECE REQUIRED IMPORTED_TARGET sentencepiece)
# FFTW (double and single precision): audio matching's FFTs and the speaker
# embedder's log-mel front end (Debian libfftw3-dev).
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
# libsecret: the remote service's API key lives in the user's keyring (the
# Secret Service on the session bus).
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# cld2: the dominant language of a transcript (Debian libcld2-dev, no pkg-config file).
find_path(ZAREVE_CLD2_INCLUDE cld2/public/compact_lang_det.h REQUIRED)
find_library(ZAREVE_LIBCLD2 cld2 REQUIRED)
add_library(cld2::cld2 SHARED IMPORTED GLOBAL)
set_target_properties(cld2::cld2 PROPERTIES
  IMPORTED_LOCATION ${ZAREVE_LIBCLD2}
  INTERFACE_INCLUDE_DIRECTORIES ${ZAREVE_CLD2_INCLUDE})

if(NOT ZAREVE_LLAMA_PREFIX)
  execute_process(
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/setup.sh --prefix
    OUTPUT_VARIABLE _llama_prefix OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(ZAREVE_LLAMA_PREFIX "${_llama_prefix}" CACHE PATH "Installed llama.cpp (libllama, ggml, llama-server)")
endif()

if(NOT EXISTS "${ZAREVE_LLAMA_PREFIX}/.complete")
  message(FATAL_ERROR "llama.cpp is not installed at ${ZAREVE_LLAMA_PREFIX}; run scripts/setup.sh first.")
endif()

find_library(ZAREVE_LIBLLAMA llama PATHS ${ZAREVE_LLAMA_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
find_library(ZAREVE_LIBGGML ggml PATHS ${ZAREVE_LLAMA_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
find_library(ZAREVE_LIBGGML_BASE ggml-base PATHS ${ZAREVE_LLAMA_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)

add_library(llama::ggml SHARED IMPORTED GLOBAL)
set_target_properties(llama::ggml PROPERTIES
  IMPORTED_LOCATION ${ZAREVE_LIBGGML}
  INTERFACE_INCLUDE_DIRECTORIES ${ZAREVE_LLAMA_PREFIX}/include
  INTERFACE_LINK_LIBRARIES ${ZAREVE_LIBGGML_BASE})
add_library(llama::llama SHARED IMPORTED GLOBAL)
set_target_properties(llama::llama PROPERTIES
  IMPORTED_LOCATION ${ZAREVE_LIBLLAMA}
  INTERFACE_INCLUDE_DIRECTORIES ${ZAREVE_LLAMA_PREFIX}/include
  INTERFACE_LINK_LIBRARIES llama::ggml)

set(ZAREVE_LLAMA_SERVER "${ZAREVE_LLAMA_PREFIX}/bin/llama-server" CACHE FILEPATH "llama-server program")
set(ZAREVE_LLAMA_VOCAB_DIR "${ZAREVE_LLAMA_PREFIX}/share/vocab" CACHE PATH "llama.cpp vocab-only models")

# A path that scripts/setup.sh prints for `option`, kept in the cache as
# `variable` unless already set.
function(zareve_setup_path variable option type description)
  if(NOT ${variable})
    execute_process(
      COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/setup.sh ${option}
      OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(${variable} "${_path}" CACHE ${type} "${description}")
  endif()
endfunction()

# The Silero VAD weights, installed by scripts/setup.sh; tests run speech
# detection with them.
zareve_setup_path(ZAREVE_SILERO_VAD_MODEL --silero-model FILEPATH "Silero VAD weights (ONNX)")
if(NOT EXISTS "${ZAREVE_SILERO_VAD_MODEL}")
  message(FATAL_ERROR "The Silero VAD weights are not at ${ZAREVE_SILERO_VAD_MODEL}. "
                      "Run scripts/setup.sh --silero (or scripts/setup.sh), then configure again.")
endif()
set(ZAREVE_SILERO_VAD_ENVIRONMENT "DEDAVA_SILERO_VAD_MODEL=${ZAREVE_SILERO_VAD_MODEL}")

# Two still pictures (a face, a scanned page) that scripts/setup.sh takes from
# Debian's python3-skimage; the picture detectors' tests read them.
zareve_setup_path(ZAREVE_TEST_PICTURES_DIR --test-pictures-dir PATH "Test pictures from scripts/setup.sh --test-pictures")

# Recorded human voices that scripts/setup.sh takes from Debian packages; the
# diarizer's tests build dialogues from them.
zareve_setup_path(ZAREVE_REAL_VOICES_DIR --real-voices-dir PATH "Recorded voices from scripts/setup.sh --real-voices")

# Real media files of other programs that scripts/setup.sh takes from Debian
# packages; the corpus tests run every reader over them.
zareve_setup_path(ZAREVE_REAL_MEDIA_DIR --real-media-dir PATH "Real media files from scripts/setup.sh --real-media")

# The vision libraries of the frame detectors: only the OpenCV modules the
# code uses (pkg-config's opencv4 would link all 55 into every program). Not
# its image files: opencv_imgcodecs brings GDAL and over a hundred libraries
# more, which doubled the start-up of every program that linked it; session
# posters are written and read with libjpeg-turbo instead.
find_package(OpenCV REQUIRED COMPONENTS core imgproc objdetect)
add_library(PkgConfig::OPENCV INTERFACE IMPORTED GLOBAL)
target_link_libraries(PkgConfig::OPENCV INTERFACE opencv_core opencv_imgproc opencv_objdetect)
find_package(JPEG REQUIRED)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract)

# The Node.js tokenizer modules of the exact prompt-token counter, unpacked by
# scripts/setup.sh; the counter's tests run the real child on them.
if(NOT ZAREVE_READER_TOKENIZER_MODULES)
  execute_process(
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/setup.sh --tokenizer-modules-dir
    OUTPUT_VARIABLE _tokenizer_modules OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(ZAREVE_READER_TOKENIZER_MODULES "${_tokenizer_modules}" CACHE PATH "Node.js tokenizer modules")
endif()
