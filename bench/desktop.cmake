# The desktop benchmark: the real app against a bare WebKitGTK window on the same
# page, both with their console on loopback. Built with everything; run by hand
# with bench/desktop_bench.py (see README), never by CTest.
if(TARGET lunvo_desktop)
  set(LUNVO_BENCH_PORT 47614 CACHE STRING "loopback port of the desktop benchmark's console")
  add_executable(lunvo-remote-bench "${PROJECT_SOURCE_DIR}/src/desktop/main.cpp")
  target_link_libraries(lunvo-remote-bench PRIVATE lunvo_desktop lunvo_warnings)
  target_compile_definitions(lunvo-remote-bench PRIVATE
    LUNVO_CONSOLE_OVERRIDE="http://127.0.0.1:${LUNVO_BENCH_PORT}" LUNVO_BENCH_MARKS)
  add_executable(desktop_bare desktop_bare.cpp)
  target_link_libraries(desktop_bare PRIVATE lunvo_desktop lunvo_warnings)
  target_compile_definitions(desktop_bare PRIVATE BENCH_CONSOLE="http://127.0.0.1:${LUNVO_BENCH_PORT}")
endif()
