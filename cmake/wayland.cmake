# Wayland clients of the tests and benchmarks (the Wayland suite's keyboard, the
# remote-screen benchmark's frame counter), each over one protocol that
# wayland-scanner turns into C. LUNVO_WAYLAND_CLIENTS says whether they can be built.
pkg_check_modules(WAYLAND_CLIENT IMPORTED_TARGET wayland-client xkbcommon)
find_program(WAYLAND_SCANNER wayland-scanner)
if(WAYLAND_CLIENT_FOUND AND WAYLAND_SCANNER)
  set(LUNVO_WAYLAND_CLIENTS ON)
elseif(LUNVO_TESTS AND LUNVO_DESKTOP)
  # Without them the Wayland suite would drop out of the test run unseen.
  message(FATAL_ERROR "the Wayland suite needs wayland-client, xkbcommon and wayland-scanner (scripts/setup installs them)")
else()
  set(LUNVO_WAYLAND_CLIENTS OFF)
endif()

# lunvo_wayland_client(<target> <protocol.xml> <source>...): a program over Wayland's
# client library and xkbcommon. Its source includes the protocol's header
# (<name>-client-protocol.h) and then its code (<name>-protocol.c), compiled there.
function(lunvo_wayland_client target protocol)
  get_filename_component(name "${protocol}" NAME_WE)
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${target}-protocol")
  add_custom_command(OUTPUT "${generated}/${name}-client-protocol.h" "${generated}/${name}-protocol.c"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${generated}"
    COMMAND ${WAYLAND_SCANNER} client-header "${protocol}" "${generated}/${name}-client-protocol.h"
    COMMAND ${WAYLAND_SCANNER} private-code "${protocol}" "${generated}/${name}-protocol.c"
    DEPENDS "${protocol}")
  add_executable(${target} ${ARGN} "${generated}/${name}-client-protocol.h" "${generated}/${name}-protocol.c")
  set_source_files_properties("${generated}/${name}-protocol.c" PROPERTIES HEADER_FILE_ONLY ON)
  target_include_directories(${target} PRIVATE "${generated}")
  target_link_libraries(${target} PRIVATE PkgConfig::WAYLAND_CLIENT)
  target_compile_options(${target} PRIVATE -Wno-attributes)  # the protocol code's visibility marks
endfunction()
