# The desktop benchmark: the real app against a bare WebKitGTK window on the same
# page, both with their console on loopback. Built with everything; run by hand
# with bench/desktop_bench.py (see README), never by CTest.
if(TARGET lunvo_desktop)
  lunvo_app_variant(lunvo-remote-bench CONSOLE "http://127.0.0.1:${LUNVO_BENCH_PORT}" MARK_PAGE_LOAD)
  add_executable(desktop_bare desktop_bare.cpp)
  target_link_libraries(desktop_bare PRIVATE lunvo_desktop lunvo_warnings)
  target_compile_definitions(desktop_bare PRIVATE BENCH_CONSOLE="http://127.0.0.1:${LUNVO_BENCH_PORT}")
endif()
