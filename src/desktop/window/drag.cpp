// Moving the window by the page's top strip. The page marks the strip with
// data-drag="region" and its tabs with data-drag="none". A user script watches
// presses in the top document and, once a press on the strip turns into a drag,
// asks the app to start a window move. A click or double-click that does not
// move reaches the page untouched (the double-click zooms). A right-click on the
// strip opens the window menu, as on any title bar, instead of the page's menu.
//
// The script and its message handler live in a script world of their own and in
// the top frame only: session pages in frames cannot reach the handler.
#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

constexpr const char* dragWorld = "lunvo-drag";

constexpr const char* dragScript = R"JS((() => {
  let start = null;
  const onStrip = (t) => {
    const el = t instanceof Element ? t.closest('[data-drag]') : null;
    return el !== null && el.getAttribute('data-drag') === 'region';
  };
  document.addEventListener('mousedown', (e) => {
    start = (e.button === 0 && e.detail === 1 && onStrip(e.target)) ? [e.screenX, e.screenY] : null;
  }, true);
  document.addEventListener('mousemove', (e) => {
    if (!start) return;
    if (!(e.buttons & 1)) { start = null; return; }
    if (Math.abs(e.screenX - start[0]) + Math.abs(e.screenY - start[1]) < 4) return;
    start = null;
    window.webkit.messageHandlers.lunvoDrag.postMessage(0);
  }, true);
  document.addEventListener('mouseup', () => { start = null; }, true);
  document.addEventListener('contextmenu', (e) => {
    if (!onStrip(e.target)) return;
    e.preventDefault();
    window.webkit.messageHandlers.lunvoDrag.postMessage(1);
  }, true);
})();)JS";

constexpr int askMove = 0;  // the messages of the script above
constexpr int askMenu = 1;

gboolean onEvent(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  presses& p = static_cast<mainWindow*>(data)->press;
  GdkEventType type = gdk_event_get_event_type(event);
  if (type == GDK_BUTTON_PRESS && gdk_button_event_get_button(event) == 3) {
    if (p.menuPress) gdk_event_unref(p.menuPress);
    p.menuPress = gdk_event_ref(event);
  }
  if ((type == GDK_BUTTON_PRESS || type == GDK_BUTTON_RELEASE) && gdk_button_event_get_button(event) == 1) {
    p.down = type == GDK_BUTTON_PRESS;
    if (p.down) {
      p.device = gdk_event_get_device(event);
      gdk_event_get_position(event, &p.x, &p.y);  // surface coordinates
      p.time = gdk_event_get_time(event);
    }
  }
  return FALSE;  // never consumes: the page sees every event
}

void onDragMessage(WebKitUserContentManager*, JSCValue* message, gpointer data) {
  auto& w = *static_cast<mainWindow*>(data);
  presses& p = w.press;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w.win));
  if (!surface || !GDK_IS_TOPLEVEL(surface)) return;
  if (jsc_value_is_number(message) && jsc_value_to_int32(message) == askMenu) {
    if (p.menuPress) gdk_toplevel_show_window_menu(GDK_TOPLEVEL(surface), p.menuPress);
    return;
  }
  if (!jsc_value_is_number(message) || jsc_value_to_int32(message) != askMove) return;
  if (!p.down || !p.device) return;
  p.down = false;
  gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), p.device, 1, p.x, p.y, p.time);
}

}  // namespace

void enableDragRegion(mainWindow& w) {
  GtkEventController* watch = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(watch, GTK_PHASE_CAPTURE);
  g_signal_connect(watch, "event", G_CALLBACK(onEvent), &w);
  gtk_widget_add_controller(GTK_WIDGET(w.win), watch);

  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(w.view);
  g_signal_connect(ucm, "script-message-received::lunvoDrag", G_CALLBACK(onDragMessage), &w);
  webkit_user_content_manager_register_script_message_handler(ucm, "lunvoDrag", dragWorld);
  WebKitUserScript* script = webkit_user_script_new_for_world(
      dragScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, dragWorld,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

}  // namespace lunvo::desktop
