// X11-only window placement, kept apart because the X headers define common words.
#include "desktop/x11.hpp"

#include <gdk/x11/gdkx.h>

namespace lunvo::desktop {

// Centres the window on its monitor. GTK 4 leaves placement to the windowing
// system; on X11 the window can be moved itself, on Wayland the compositor places it.
void centreOnScreen(GtkWindow* win) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(win));
  if (!surface) return;
  GdkDisplay* display = gdk_surface_get_display(surface);
  if (!GDK_IS_X11_DISPLAY(display)) return;
  GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface);
  if (!monitor) return;
  // GDK gives the monitor and the surface in application pixels; X places the
  // window in device pixels, which differ on a scaled display (GDK_SCALE=2).
  int scale = gdk_surface_get_scale_factor(surface);
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int w = gdk_surface_get_width(surface), h = gdk_surface_get_height(surface);
  int x = area.x + (area.width > w ? (area.width - w) / 2 : 0);
  int y = area.y + (area.height > h ? (area.height - h) / 2 : 0);
  XMoveWindow(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface), x * scale, y * scale);
}

}  // namespace lunvo::desktop
