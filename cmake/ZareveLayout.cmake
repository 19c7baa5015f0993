# zareve_add_subfolders(): adds every direct subfolder of the current source
# folder that has a CMakeLists.txt, in name order, so a new subsystem folder
# needs no edit elsewhere.
function(zareve_add_subfolders)
  file(GLOB lists RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(list_file ${lists})
    get_filename_component(folder ${list_file} DIRECTORY)
    add_subdirectory(${folder})
  endforeach()
endfunction()
