# The build stamp: version, commit and build time, compiled into a small
# library of its own. The stamp file is rewritten only when the version, the
# commit or the dirty flag changes, so an unchanged tree does not relink.
set(ZAREVE_BUILD_STAMP_SOURCE ${CMAKE_BINARY_DIR}/generated/build_stamp.cpp)
add_custom_target(zareve_build_stamp_refresh
  COMMAND ${CMAKE_COMMAND}
    -DSTAMP_OUTPUT=${ZAREVE_BUILD_STAMP_SOURCE}
    -DSTAMP_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DSTAMP_VERSION=${PROJECT_VERSION}
    -P ${CMAKE_SOURCE_DIR}/cmake/WriteBuildStamp.cmake
  BYPRODUCTS ${ZAREVE_BUILD_STAMP_SOURCE}
  COMMENT "Checking the build stamp"
  VERBATIM)
add_library(zareve_build_stamp STATIC ${ZAREVE_BUILD_STAMP_SOURCE})
add_dependencies(zareve_build_stamp zareve_build_stamp_refresh)
target_include_directories(zareve_build_stamp PRIVATE ${CMAKE_SOURCE_DIR}/DedavaCore)
