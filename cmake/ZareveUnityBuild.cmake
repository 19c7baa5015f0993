# Unity builds: a library's sources are compiled a few at a time as one
# translation unit, so the heavy headers they share (the JSON library, the
# standard library, the core's types) are parsed once per batch instead of
# once per file; the core library compiles in less than half the time so.
# Files of one batch share a translation unit: helpers in anonymous
# namespaces need distinct names, and a file that cannot share one is listed
# with set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION
# ON). The core and application libraries are built so, by default.
# -DZAREVE_UNITY_BUILD=OFF compiles file by file (quicker rebuilds while
# editing one file; the compiler cache then holds other objects than CI's).
option(ZAREVE_UNITY_BUILD "Compile the core and application libraries in batches of sources" ON)
set(ZAREVE_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per translation unit in unity builds")
function(zareve_unity_build target)
  if(ZAREVE_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZAREVE_UNITY_BATCH_SIZE})
  endif()
endfunction()
