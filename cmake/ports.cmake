# Loopback ports of the tests and benchmarks that need a fixed one (a program built for
# them has its console there). Two builds on one machine need their own ports.
# They lie below the kernel's range of ports for outgoing connections (32768 and
# up), so that no connection's own end can hold one when a suite starts its server.
#
# Every suite that drives the app under Xvfb has a console port of its own, handed
# out by lunvo_e2e_port from LUNVO_E2E_PORT upward past the ports named here, so
# that the suites run side by side (each has its own display and session bus too).
set(LUNVO_E2E_PORT 27613 CACHE STRING "first loopback port of the end-to-end suites' consoles")
set(LUNVO_BENCH_PORT 27614 CACHE STRING "loopback port of the desktop benchmark's console")
set(LUNVO_UPDATE_E2E_PORT 27617 CACHE STRING "loopback port of the self-update end-to-end test's release server")
set(LUNVO_DEMO_E2E_PORT 27631 CACHE STRING "loopback port of the demo console in the demo end-to-end test")

set_property(GLOBAL PROPERTY lunvo_e2e_next_port ${LUNVO_E2E_PORT})

# lunvo_e2e_port(<var>): the next free suite port.
function(lunvo_e2e_port out)
  get_property(port GLOBAL PROPERTY lunvo_e2e_next_port)
  set(taken ${LUNVO_BENCH_PORT} ${LUNVO_UPDATE_E2E_PORT} ${LUNVO_DEMO_E2E_PORT})
  while(port IN_LIST taken)
    math(EXPR port "${port} + 1")
  endwhile()
  math(EXPR next "${port} + 1")
  set_property(GLOBAL PROPERTY lunvo_e2e_next_port ${next})
  set(${out} ${port} PARENT_SCOPE)
endfunction()

# Suites that drive a real app or browser take turns unless this is on: on two
# cores, two at once make their timed waits fail.
option(LUNVO_E2E_SIDE_BY_SIDE "run the end-to-end suites side by side" OFF)
# lunvo_take_turns(<test>...): such suites, which take turns unless side by side.
function(lunvo_take_turns)
  if(NOT LUNVO_E2E_SIDE_BY_SIDE)
    set_tests_properties(${ARGN} PROPERTIES RESOURCE_LOCK lunvo_display_suites)
  endif()
endfunction()

# The command that runs a suite on a session bus and runtime folder of its own, so
# that suites side by side share no accessibility bus either.
set(LUNVO_SESSION "${PROJECT_SOURCE_DIR}/tests/private_session.sh")
