# Embeds every file of a folder into a generated C++ source as byte arrays, with
# a table from the file's name to its bytes that the function `function` (in
# namespace lunvo, see core/embedded.hpp) gives. Uses CMake alone, so a fresh
# machine needs no extra tool.
#   lunvo_embed_folder(<library target> <folder> <function name>)
function(lunvo_embed_folder target folder function)
  file(GLOB _files CONFIGURE_DEPENDS "${folder}/*")
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/${target}_data.cpp")
  add_custom_command(
    OUTPUT "${_out}"
    COMMAND "${CMAKE_COMMAND}" -DOUT=${_out} -DFOLDER=${folder} -DFUNCTION=${function} -P "${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake"
    DEPENDS ${_files} "${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake"
    COMMENT "embedding ${folder}")
  add_library(${target} STATIC "${_out}")
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${target} PRIVATE lunvo_warnings)
endfunction()
