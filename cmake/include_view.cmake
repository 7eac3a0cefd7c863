# An include view: a folder in the build tree that holds symbolic links to
# chosen source folders and headers under their own relative paths. A target
# whose only include directory is a view can spell its includes from the
# source root ("shared/y_vector.h") like the rest of the program, but any
# header outside the view is not found and fails the build.
#
#   ov_include_view(<target> <view name> <path relative to the source root>...)
function(ov_include_view target view)
  set(root ${CMAKE_BINARY_DIR}/include_views/${view})
  file(REMOVE_RECURSE ${root})
  foreach(path ${ARGN})
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${path})
      message(FATAL_ERROR "include view ${view}: ${path} does not exist")
    endif()
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${root})
endfunction()
