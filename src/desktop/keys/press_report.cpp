// Where the technician pressed in the view, told to the page. A session page
// cannot feign it: a tab brought forward by a notification gets the clipboard
// only after a press inside it.
#include <string>

#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

// A press reported in the page's coordinates (CSS pixels of the top document).
gboolean onPress(GtkEventControllerLegacy* c, GdkEvent* event, gpointer data) {
  if (gdk_event_get_event_type(event) != GDK_BUTTON_PRESS) return FALSE;
  auto& t = *static_cast<tabView*>(data);
  // In a tab's own view: that tab was pressed in.
  if (!t.id.empty()) {
    runInPage(*t.w, "shell.pressedIn(" + jsString(t.id) + ")");
    return FALSE;
  }
  GtkWidget* view = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(c));
  GtkNative* native = gtk_widget_get_native(view);
  double x = 0, y = 0, sx = 0, sy = 0, vx = 0, vy = 0;
  if (!native || !gdk_event_get_position(event, &x, &y)) return FALSE;
  gtk_native_get_surface_transform(native, &sx, &sy);
  if (!gtk_widget_translate_coordinates(GTK_WIDGET(native), view, x - sx, y - sy, &vx, &vy)) return FALSE;
  double zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view));
  if (zoom <= 0) zoom = 1;
  // Whole pixels: a decimal point would follow the locale.
  std::string script = "shell.pressed(" + std::to_string(int(vx / zoom)) + "," + std::to_string(int(vy / zoom)) + ")";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), gssize(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return FALSE;  // never consumes: the page sees the press
}

}  // namespace

void watchPresses(tabView& t) {
  GtkEventController* watch = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(watch, GTK_PHASE_CAPTURE);
  g_signal_connect(watch, "event", G_CALLBACK(onPress), &t);
  gtk_widget_add_controller(GTK_WIDGET(t.view), watch);
}

}  // namespace lunvo::desktop
