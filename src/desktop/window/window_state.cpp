// The window's state kept between runs: read and applied before the window
// shows, followed while it runs, and written a moment after it last changed.
// Full screen is not kept: the next start opens as the window was before it.
#include <atomic>

#include "core/log.hpp"
#include "desktop/desktop.hpp"
#include "desktop/window/x11.hpp"

namespace lunvo::desktop {

namespace {

// A burst of changes (a drag, a resize) is written once, when it has settled.
constexpr guint settleMs = 500;

std::vector<monitorArea> monitorsOf(GdkDisplay* display) {
  std::vector<monitorArea> out;
  GListModel* list = gdk_display_get_monitors(display);
  for (guint i = 0, n = g_list_model_get_n_items(list); i < n; ++i) {
    auto* m = GDK_MONITOR(g_list_model_get_item(list, i));
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    const char* name = gdk_monitor_get_connector(m);
    out.push_back({name ? name : "", r.x, r.y, r.width, r.height});
    g_object_unref(m);
  }
  return out;
}

void write(mainWindow& w) {
  static std::atomic<bool> told{false};  // one line for a folder that cannot be written, not one a move
  if (auto failed = flush(w.memory.file); failed && !told.exchange(true))
    logLine("window: cannot keep its state: " + *failed);
}

// The window as it is now, unless it is full screen.
void note(gpointer data) {
  auto& w = *static_cast<mainWindow*>(data);
  if (!w.memory.following || gtk_window_is_fullscreen(w.win)) return;
  windowState& s = w.memory.state;
  s.maximized = gtk_window_is_maximized(w.win);
  // GTK keeps the size the window has when neither maximised nor full screen.
  int width = 0, height = 0;
  gtk_window_get_default_size(w.win, &width, &height);
  if (width > 0 && height > 0) {
    s.width = width;
    s.height = height;
  }
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w.win));
  if (surface && !s.maximized) {
    GdkDisplay* display = gdk_surface_get_display(surface);
    if (std::optional<point> at = windowPlace(w.win)) {
      std::vector<monitorArea> monitors = monitorsOf(display);
      if (const monitorArea* m = monitorOf(monitors, *at, s.width, s.height)) {
        s.monitor = m->name;
        s.offset = point{at->x - m->x, at->y - m->y};
      }
    } else if (GdkMonitor* m = gdk_display_get_monitor_at_surface(display, surface)) {
      const char* name = gdk_monitor_get_connector(m);
      s.monitor = name ? name : "";
    }
  }
  offer(w.memory.file, encodeWindowState(s));
  onWorkerWhenSettled(w.work, w.memory.timer, settleMs, [&w] { write(w); });
}

void onChange(GObject*, GParamSpec*, gpointer data) { note(data); }

}  // namespace

void restoreWindowState(mainWindow& w) {
  char* path = g_build_filename(g_get_user_state_dir(), "lunvo-remote", "window.json", nullptr);
  w.memory.file.path = path;
  g_free(path);
  windowStart start = windowAtStart(w.memory.file.path, monitorsOf(gtk_widget_get_display(GTK_WIDGET(w.win))));
  w.memory.plan = start.plan;
  w.memory.state = start.state;
  gtk_window_set_default_size(w.win, start.plan.width, start.plan.height);
  // Said either way: left alone, a desktop may maximise a window that nearly fills the screen.
  if (start.plan.kept) {
    if (start.plan.maximized) gtk_window_maximize(w.win);
    else gtk_window_unmaximize(w.win);
  }
  // However the app ends, a change still settling is written before it goes.
  g_signal_connect(w.app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto& w = *static_cast<mainWindow*>(data);
                     if (w.memory.timer) g_source_remove(w.memory.timer);
                     w.memory.timer = 0;
                     write(w);
                   }),
                   &w);
}

void placeWindow(mainWindow& w) {
  const windowPlan& p = w.memory.plan;
  if (p.maximized && gtk_window_is_maximized(w.win)) {
    // The window manager placed it; where it stood before is kept for the next start.
  } else if (p.at) {
    moveWindow(w.win, *p.at);
  } else {
    centreOnScreen(w.win);
  }
  if (w.memory.following) return;
  w.memory.following = true;
  for (const char* what : {"notify::default-width", "notify::default-height", "notify::maximized", "notify::fullscreened"})
    g_signal_connect(w.win, what, G_CALLBACK(onChange), &w);
  followMoves(w.win, note, &w);
  // A window going away reports nothing more of itself.
  g_signal_connect(w.win, "unrealize", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<mainWindow*>(data)->memory.following = false;
                   }),
                   &w);
}

}  // namespace lunvo::desktop
