// The rendering path: WebKit's GL compositing where GL runs on a GPU, painting
// without compositing where GL runs on the CPU. Under llvmpipe the composited
// path costs several times the CPU per frame of the non-composited one.
#include "desktop/window/render.hpp"

#include <epoxy/gl.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/log.hpp"

namespace lunvo::desktop {

namespace {

// The GTK renderer for the software path. WebKit hands over each frame as a
// cairo drawing: GTK's GL renderer on llvmpipe then clears, rasterises and
// uploads the whole view as a texture every frame, where the cairo renderer
// draws it straight to the window. Measured: about half the CPU per frame and
// half the memory of the process tree.
constexpr const char* softwareGSK = "cairo";

// Whether any DRM render node can be opened (what WebKit would render with).
bool renderNode() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (!g_str_has_prefix(name, "renderD")) continue;
    std::string path = std::string("/dev/dri/") + name;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

// The GL renderer string of a context on the default display; none without GL.
std::optional<std::string> glRenderer() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkGLContext* ctx = gdk_display_create_gl_context(display, nullptr);
  if (!ctx) return std::nullopt;
  std::optional<std::string> name;
  if (gdk_gl_context_realize(ctx, nullptr)) {
    gdk_gl_context_make_current(ctx);
    if (const GLubyte* r = glGetString(GL_RENDERER)) name = reinterpret_cast<const char*>(r);
    gdk_gl_context_clear_current();
  }
  g_object_unref(ctx);
  return name;
}

}  // namespace

// On the software path GTK's cairo renderer paints every frame into a fresh
// window-sized image (4.5 MiB at 1360 x 860) and frees it once drawn. With glibc's
// defaults that buffer, when it lies at the top of the heap, goes back to the
// kernel on each free and comes again for the next frame, every page faulted in
// and cleared anew: where the heap happened to fall that way (about a third of
// the starts measured) it doubled this process's CPU per frame. Buffers under
// 32 MiB (the largest glibc allows) come from the heap, and up to 64 MiB of it
// is kept free rather than handed back.
void keepUpdateBuffers() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

renderChoice chooseRendering() {
  const char* forced = g_getenv(renderEnv);
  std::optional<std::string_view> f;
  if (forced && *forced) f = forced;
  bool node = renderNode();
  // Without a render node the answer is known: no need to start GL to ask.
  std::optional<std::string> gl;
  if (node && (!f || (g_ascii_strcasecmp(forced, "software") && g_ascii_strcasecmp(forced, "gpu"))))
    gl = glRenderer();
  renderChoice c = decideRendering(f, node, gl ? std::optional<std::string_view>(*gl) : std::nullopt);
  // GTK reads GSK_RENDERER when the first window is realised; a value the user
  // set wins.
  if (c.path == renderPath::software) {
    g_setenv("GSK_RENDERER", softwareGSK, FALSE);
    keepUpdateBuffers();
  }
  const char* gsk = g_getenv("GSK_RENDERER");
  logLine(renderLogLine(c, gsk && *gsk ? gsk : "default"));
  return c;
}

void applyRendering(WebKitWebView* view, const renderChoice& c) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(
      settings, c.path == renderPath::software ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                                      : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
}

}  // namespace lunvo::desktop
