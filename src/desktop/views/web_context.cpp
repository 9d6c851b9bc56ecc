// The web context that every view of the window shares: the app's scheme, the
// module that budgets session pages' requests, and a memory limit for each web
// process. A session page that keeps taking memory (a leak, a hostile loop) has
// its process ended by the engine once it passes the limit, which ends that
// tab's session as a stalled one does (session_views.cpp) and leaves the strip
// and the other tabs alone.
#include "desktop/desktop.hpp"
#include "desktop/variant.hpp"

namespace lunvo::desktop {

namespace {

// 2 GiB: a heavy session page (a remote screen at 4K with its canvases and file
// transfers) stays well under a few hundred MiB, and a technician's machine can
// hold a runaway tab or two at this size while the others go on.
constexpr guint memoryLimitMiB = 2048;

WebKitMemoryPressureSettings* memoryLimit() {
  const guint limit = programVariant().webProcessMiB ? programVariant().webProcessMiB : memoryLimitMiB;
  WebKitMemoryPressureSettings* m = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(m, limit);
  // The engine frees its caches from half the limit on, harder from three
  // quarters, and ends the process at the limit; measured every two seconds.
  // Each threshold must stay below the next one in force (the defaults are a
  // third, a half and none), so they are set from the top down.
  webkit_memory_pressure_settings_set_kill_threshold(m, 1.0);
  webkit_memory_pressure_settings_set_strict_threshold(m, 0.75);
  webkit_memory_pressure_settings_set_conservative_threshold(m, 0.5);
  webkit_memory_pressure_settings_set_poll_interval(m, 2.0);
  return m;
}

}  // namespace

WebKitWebContext* makeWebContext(mainWindow& w) {
  WebKitMemoryPressureSettings* m = memoryLimit();
  auto* ctx = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", m, nullptr));
  webkit_memory_pressure_settings_free(m);
  registerScheme(ctx, w);
  loadWebExtension(ctx);
  return ctx;
}

}  // namespace lunvo::desktop
