# The remote-screen benchmark's frame counter on Wayland (vnc_bench.py's Wayland row).
if(LUNVO_WAYLAND_CLIENTS)
  lunvo_wayland_client(wayland_frames "${CMAKE_CURRENT_SOURCE_DIR}/wlr-screencopy-unstable-v1.xml" wayland_frames.cpp)
endif()
