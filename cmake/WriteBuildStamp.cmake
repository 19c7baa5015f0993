# cmake -DSTAMP_OUTPUT=... -DSTAMP_SOURCE_DIR=... -DSTAMP_VERSION=... -P WriteBuildStamp.cmake
find_package(Git QUIET)
set(commit "")
set(dirty "false")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --verify -q HEAD
    WORKING_DIRECTORY ${STAMP_SOURCE_DIR} OUTPUT_VARIABLE commit
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE commit_status)
  if(NOT commit_status EQUAL 0)
    set(commit "")
  endif()
  if(commit)
    execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no
      WORKING_DIRECTORY ${STAMP_SOURCE_DIR} OUTPUT_VARIABLE changes ERROR_QUIET)
    if(changes)
      set(dirty "true")
    endif()
  endif()
endif()
if(DEFINED ENV{ZAREVE_BUILD_NUMBER})
  set(build_number "$ENV{ZAREVE_BUILD_NUMBER}")
else()
  set(build_number "1")
endif()

set(key "${STAMP_VERSION}|${build_number}|${commit}|${dirty}")
if(EXISTS ${STAMP_OUTPUT})
  file(STRINGS ${STAMP_OUTPUT} previous LIMIT_COUNT 1)
  if(previous STREQUAL "// ${key}")
    return()
  endif()
endif()
string(TIMESTAMP built "%Y-%m-%dT%H:%M:%SZ" UTC)
file(WRITE ${STAMP_OUTPUT} "// ${key}
#include \"runtime/build_stamp.h\"
namespace dedava::buildstamp {
std::string marketingVersion() { return \"${STAMP_VERSION}\"; }
std::string buildNumber() { return \"${build_number}\"; }
std::string gitCommit() { return \"${commit}\"; }
bool gitDirty() { return ${dirty}; }
std::string buildDate() { return \"${built}\"; }
}
")
