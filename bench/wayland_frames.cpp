// Counts the frames a Wayland compositor shows in a rectangle of its output, as the
// remote-screen benchmark does on X11: three rows of the rectangle (its top, middle
// and bottom) copied again and again through wlroots' screencopy protocol for
// SECONDS, and every change counted as one frame shown. A copy waits for the
// output's next frame, so the output's refresh rate bounds the reads.
//
//   wayland_frames X Y WIDTH HEIGHT SECONDS    (prints "frames N reads M")
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wayland-client.h>

#include "wlr-screencopy-unstable-v1-client-protocol.h"
// The protocol's interface tables, compiled here as C++ beside the declarations above.
#include "wlr-screencopy-unstable-v1-protocol.c"

namespace {

wl_shm* shm;
wl_output* output;
zwlr_screencopy_manager_v1* manager;

void global(void*, wl_registry* r, uint32_t name, const char* iface, uint32_t) {
  if (std::strcmp(iface, wl_shm_interface.name) == 0)
    shm = static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
  else if (std::strcmp(iface, wl_output_interface.name) == 0 && !output)
    output = static_cast<wl_output*>(wl_registry_bind(r, name, &wl_output_interface, 1));
  else if (std::strcmp(iface, zwlr_screencopy_manager_v1_interface.name) == 0)
    manager = static_cast<zwlr_screencopy_manager_v1*>(wl_registry_bind(r, name, &zwlr_screencopy_manager_v1_interface, 1));
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener = {global, globalRemove};

// One copy: the buffer the compositor asks for, made on its first copy and kept.
struct copy {
  wl_buffer* buffer = nullptr;
  void* data = nullptr;
  uint32_t format = 0, width = 0, height = 0, stride = 0;
  bool done = false, ok = false;
};

void onBuffer(void* data, zwlr_screencopy_frame_v1* frame, uint32_t format, uint32_t w, uint32_t h, uint32_t stride) {
  auto& c = *static_cast<copy*>(data);
  if (!c.buffer) {
    size_t size = size_t(stride) * h;
    int fd = memfd_create("frame", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(size)) != 0) std::exit(1);
    c.data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, int(size));
    c.buffer = wl_shm_pool_create_buffer(pool, 0, int(w), int(h), int(stride), format);
    wl_shm_pool_destroy(pool);
    close(fd);
    c.format = format, c.width = w, c.height = h, c.stride = stride;
  }
  zwlr_screencopy_frame_v1_copy(frame, c.buffer);
}
void onFlags(void*, zwlr_screencopy_frame_v1*, uint32_t) {}
void onReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
  static_cast<copy*>(data)->done = static_cast<copy*>(data)->ok = true;
}
void onFailed(void* data, zwlr_screencopy_frame_v1*) { static_cast<copy*>(data)->done = true; }
const zwlr_screencopy_frame_v1_listener frameListener = {onBuffer, onFlags, onReady, onFailed};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: wayland_frames X Y WIDTH HEIGHT SECONDS\n");
    return 2;
  }
  int x = std::atoi(argv[1]), y = std::atoi(argv[2]), w = std::atoi(argv[3]), h = std::atoi(argv[4]);
  double seconds = std::atof(argv[5]);
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return std::fprintf(stderr, "no Wayland display\n"), 1;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, nullptr);
  wl_display_roundtrip(display);
  if (!shm || !output || !manager) return std::fprintf(stderr, "the compositor has no screencopy\n"), 1;
  copy c;
  std::string last;
  long frames = 0, reads = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    c.done = c.ok = false;
    zwlr_screencopy_frame_v1* frame = zwlr_screencopy_manager_v1_capture_output_region(manager, 0, output, x, y, w, h);
    zwlr_screencopy_frame_v1_add_listener(frame, &frameListener, &c);
    while (!c.done && wl_display_dispatch(display) >= 0) {
    }
    zwlr_screencopy_frame_v1_destroy(frame);
    if (!c.ok) return std::fprintf(stderr, "a copy failed\n"), 1;
    std::string rows;
    for (uint32_t row : {0u, c.height / 2, c.height - 1})
      rows.append(static_cast<const char*>(c.data) + size_t(row) * c.stride, c.width * 4);
    if (reads++ && rows != last) frames++;
    last = std::move(rows);
  }
  std::printf("frames %ld reads %ld\n", frames, reads);
  return 0;
}
