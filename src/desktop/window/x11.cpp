// X11-only window placement, kept apart because the X headers define common words.
#include "desktop/window/x11.hpp"

#include <gdk/x11/gdkx.h>

namespace lunvo::desktop {

namespace {

// The window's X display and surface, when it has one on X11.
GdkSurface* x11Surface(GtkWindow* win) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(win));
  return surface && GDK_IS_X11_DISPLAY(gdk_surface_get_display(surface)) ? surface : nullptr;
}

// GDK gives monitors and surfaces in application pixels; X places windows in
// device pixels, which differ on a scaled display (GDK_SCALE=2).
void moveSurface(GdkSurface* surface, point at) {
  int scale = gdk_surface_get_scale_factor(surface);
  XMoveWindow(gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface)), gdk_x11_surface_get_xid(surface),
              at.x * scale, at.y * scale);
}

}  // namespace

// GTK 4 leaves placement to the windowing system; on X11 the window can be moved itself.
void centreOnScreen(GtkWindow* win) {
  GdkSurface* surface = x11Surface(win);
  if (!surface) return;
  GdkMonitor* monitor = gdk_display_get_monitor_at_surface(gdk_surface_get_display(surface), surface);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int w = gdk_surface_get_width(surface), h = gdk_surface_get_height(surface);
  moveSurface(surface, {area.x + (area.width > w ? (area.width - w) / 2 : 0),
                        area.y + (area.height > h ? (area.height - h) / 2 : 0)});
}

void moveWindow(GtkWindow* win, point at) {
  if (GdkSurface* surface = x11Surface(win)) moveSurface(surface, at);
}

std::optional<point> windowPlace(GtkWindow* win) {
  GdkSurface* surface = x11Surface(win);
  if (!surface) return std::nullopt;
  Display* dpy = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  int x = 0, y = 0;
  ::Window child;
  // Where the window lies on the root, whatever frame a window manager put round it.
  if (!XTranslateCoordinates(dpy, gdk_x11_surface_get_xid(surface), DefaultRootWindow(dpy), 0, 0, &x, &y, &child))
    return std::nullopt;
  int scale = gdk_surface_get_scale_factor(surface);
  return point{x / scale, y / scale};
}

void followMoves(GtkWindow* win, void (*moved)(gpointer), gpointer data) {
  GdkSurface* surface = x11Surface(win);
  if (!surface) return;
  struct watch {
    ::Window xid;
    void (*moved)(gpointer);
    gpointer data;
  };
  auto* wt = new watch{gdk_x11_surface_get_xid(surface), moved, data};  // for the process, as the window
  g_signal_connect(gdk_surface_get_display(surface), "xevent", G_CALLBACK(+[](GdkX11Display*, gpointer ev, gpointer d) {
                     auto* e = static_cast<XEvent*>(ev);
                     auto* wt = static_cast<watch*>(d);
                     if (e->type == ConfigureNotify && e->xconfigure.window == wt->xid) wt->moved(wt->data);
                     return gboolean(FALSE);
                   }),
                   wt);
}

}  // namespace lunvo::desktop
