// Sending the desktop's own shortcuts (Alt+Tab, Super and the rest) to the remote
// machine. GTK asks for them with gdk_toplevel_inhibit_system_shortcuts: on X11 it
// grabs the keyboard, on Wayland it asks the compositor, which may ask the user.
//
// The keys go to the remote only while the window has the focus and a session
// page holds it inside the window. A user script in the app's page (a script world
// of its own, top frame only, so session pages cannot reach its handler) reports
// whether a session frame holds the page's focus. The grab ends, and the menu's
// check mark goes, when the window loses the focus, the focus leaves the session
// page (to the strip, or because its tab closed), another window takes the focus
// (on X11 read from the server: the grab keeps GTK's window active), the release
// key is pressed or the app quits. Right Ctrl is the release key: it never reaches
// the page while the grab is on, and the strip shows it meanwhile.
#include <X11/extensions/XInput2.h>
#include <gdk/x11/gdkx.h>

#include "core/log.hpp"
#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

constexpr const char* focusWorld = "lunvo-focus";
constexpr guint releaseKey = GDK_KEY_Control_R;
constexpr const char* releaseNotice = "System keys go to the remote \u00b7 Right Ctrl gives them back";

constexpr const char* focusScript = R"JS((() => {
  let last = null;
  const check = () => {
    const a = document.activeElement;
    const now = !!a && a.tagName === 'IFRAME' && a.isConnected;
    if (now === last) return;
    last = now;
    window.webkit.messageHandlers.lunvoFocus.postMessage(now);
  };
  // After the page's own handlers of the same event: a tab switch moves the
  // focus from one frame to the next within one task.
  const soon = () => setTimeout(check, 0);
  addEventListener('focus', soon);
  addEventListener('blur', soon);
  document.addEventListener('focusin', soon);
  document.addEventListener('focusout', soon);
  // A focused frame that is removed (its tab closed) takes the focus with it.
  addEventListener('DOMContentLoaded', () => {
    const frames = document.getElementById('frames');
    if (frames) new MutationObserver(soon).observe(frames, {childList: true});
    soon();
  });
})();)JS";

struct systemKeys {
  GtkWindow* win = nullptr;
  WebKitWebView* view = nullptr;
  GSimpleAction* action = nullptr;
  bool sessionFocused = false;  // as the page last reported
  bool wanted = false;          // chosen, waiting for the session page to take the focus
  guint wantedTimer = 0;
  guint retry = 0;              // the next try of a grab that failed
  bool on = false;              // the shortcuts are asked for
  bool swallowRelease = false;  // the release key's own key-up stays away from the page
};
systemKeys keys;

bool inhibited(GdkToplevel* top) {
  gboolean on = FALSE;
  g_object_get(top, "shortcuts-inhibited", &on, nullptr);
  return on;
}

GdkToplevel* toplevel() {
  GdkSurface* surface = keys.win ? gtk_native_get_surface(GTK_NATIVE(keys.win)) : nullptr;
  return surface && GDK_IS_TOPLEVEL(surface) ? GDK_TOPLEVEL(surface) : nullptr;
}

void showState() {
  g_simple_action_set_state(keys.action, g_variant_new_boolean(keys.on));
  setStripNotice(keys.on ? releaseNotice : "");
}

void cancelWanted() {
  keys.wanted = false;
  if (keys.wantedTimer) g_source_remove(keys.wantedTimer);
  keys.wantedTimer = 0;
}

// Ends the grab. A choice still waiting stays: the window may lose the focus for
// a moment while the menu that made it closes.
void stop() {
  if (!keys.on) return;
  keys.on = false;
  if (GdkToplevel* top = toplevel()) gdk_toplevel_restore_system_shortcuts(top);
  showState();
}

bool popoverOpen(GtkWidget* w) {
  for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c))
    if ((GTK_IS_POPOVER(c) && gtk_widget_get_mapped(c)) || popoverOpen(c)) return true;
  return false;
}

void startIfReady();

void tryAgainSoon() {
  if (!keys.retry) keys.retry = g_timeout_add_once(50, [](gpointer) {
    keys.retry = 0;
    startIfReady();
  }, nullptr);
}

// Starts once everything holds: chosen, the window focused, a session page focused.
// A menu of the app holds the keyboard while it is open and lets go of it, grabs
// of the app's own included, as it closes: a choice made in the menu waits for it.
void startIfReady() {
  if (!keys.wanted || keys.on || !keys.sessionFocused || !gtk_window_is_active(keys.win)) return;
  GdkToplevel* top = toplevel();
  if (!top) return;
  if (popoverOpen(GTK_WIDGET(keys.win))) return tryAgainSoon();
  bool x11 = GDK_IS_X11_SURFACE(GDK_SURFACE(top));
  // GDK grabs at the time of the last user event, which the menu's own grab has
  // since made too old for the server: the grab takes the present time.
  if (x11) gdk_x11_surface_set_user_time(GDK_SURFACE(top), gdk_x11_get_server_time(GDK_SURFACE(top)));
  gdk_toplevel_inhibit_system_shortcuts(top, nullptr);
  // X11 answers at once; Wayland's compositor answers later (onInhibited).
  if (x11 && !inhibited(top)) return tryAgainSoon();
  cancelWanted();
  keys.on = true;
  showState();
}

void onInhibited(GdkToplevel* top, GParamSpec*, gpointer) {
  // The compositor refused, or took the shortcuts back.
  if (keys.on && !inhibited(top)) stop();
}

void onFocusMessage(WebKitUserContentManager*, JSCValue* message, gpointer) {
  keys.sessionFocused = jsc_value_is_boolean(message) && jsc_value_to_boolean(message);
  if (!keys.sessionFocused) stop();
  else startIfReady();
}

void onActive(GtkWindow* win, GParamSpec*, gpointer) {
  if (!gtk_window_is_active(win)) stop();
  else startIfReady();
}

// X11: while the app holds the keyboard grab, GTK keeps the window active (keys
// still come to it) when another window takes the focus. The X server still
// tells the window that it lost the focus; the grab ends then.
// GDK reads focus through XInput 2 where the server has it, else core events.
gboolean onXEvent(GdkX11Display*, const XEvent* xe, gpointer) {
  if (!keys.on) return FALSE;
  Window window = 0;
  int mode = 0, detail = 0;
  if (xe->type == FocusOut) {
    window = xe->xfocus.window;
    mode = xe->xfocus.mode;
    detail = xe->xfocus.detail;
  } else if (xe->type == GenericEvent && xe->xcookie.evtype == XI_FocusOut && xe->xcookie.data) {
    const auto* f = static_cast<const XIFocusOutEvent*>(xe->xcookie.data);
    window = f->event;
    mode = f->mode;
    detail = f->detail;
  } else {
    return FALSE;
  }
  if (mode == NotifyGrab || mode == NotifyUngrab || detail == NotifyInferior || detail == NotifyPointer) return FALSE;
  GdkSurface* surface = keys.win ? gtk_native_get_surface(GTK_NATIVE(keys.win)) : nullptr;
  if (!surface || !GDK_IS_X11_SURFACE(surface) || gdk_x11_surface_get_xid(surface) != window) return FALSE;
  g_idle_add_once([](gpointer) { stop(); }, nullptr);
  return FALSE;
}

void onFocusSession(GObject* view, GAsyncResult* res, gpointer) {
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
  bool tab = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
  if (v) g_object_unref(v);
  if (!tab) cancelWanted();  // no session to send keys to
  else startIfReady();
}

void onToggle(GSimpleAction*, GVariant*, gpointer) {
  if (keys.on || keys.wanted) {
    cancelWanted();
    stop();
    return;
  }
  // The active session page takes the focus first; the grab starts once it has it.
  keys.wanted = true;
  gtk_widget_grab_focus(GTK_WIDGET(keys.view));
  keys.wantedTimer = g_timeout_add_seconds(2, [](gpointer) {
    keys.wantedTimer = 0;
    keys.wanted = false;
    logLine("system keys: not switched on (no session page took the focus, or the keyboard could not be grabbed)");
    return G_SOURCE_REMOVE;
  }, nullptr);
  webkit_web_view_evaluate_javascript(keys.view, "shell.focusSession()", -1, nullptr, nullptr, nullptr,
                                      onFocusSession, nullptr);
}

// The release key, ahead of the web view and of every shortcut: its key-down ends
// the grab and neither it nor its key-up reaches the page.
gboolean onKeyEvent(GtkEventControllerLegacy*, GdkEvent* event, gpointer) {
  GdkEventType type = gdk_event_get_event_type(event);
  if (type != GDK_KEY_PRESS && type != GDK_KEY_RELEASE) return FALSE;
  if (gdk_key_event_get_keyval(event) != releaseKey) return FALSE;
  if (type == GDK_KEY_PRESS && keys.on) {
    stop();
    keys.swallowRelease = true;
    return TRUE;
  }
  if (type == GDK_KEY_RELEASE && keys.swallowRelease) {
    keys.swallowRelease = false;
    return TRUE;
  }
  return FALSE;
}

void onRealize(GtkWidget*, gpointer) {
  if (GdkToplevel* top = toplevel()) g_signal_connect(top, "notify::shortcuts-inhibited", G_CALLBACK(onInhibited), nullptr);
}

}  // namespace

void installSystemKeys(GtkApplication* app, GtkWindow* win, WebKitWebView* view) {
  keys.win = win;
  keys.view = view;
  keys.action = g_simple_action_new_stateful("system-keys", nullptr, g_variant_new_boolean(FALSE));
  g_signal_connect(keys.action, "activate", G_CALLBACK(onToggle), nullptr);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(keys.action));

  GtkEventController* watch = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(watch, GTK_PHASE_CAPTURE);
  g_signal_connect(watch, "event", G_CALLBACK(onKeyEvent), nullptr);
  gtk_widget_add_controller(GTK_WIDGET(win), watch);
  g_signal_connect(win, "notify::is-active", G_CALLBACK(onActive), nullptr);
  g_signal_connect(win, "realize", G_CALLBACK(onRealize), nullptr);
  if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(win))))
    g_signal_connect(gtk_widget_get_display(GTK_WIDGET(win)), "xevent", G_CALLBACK(onXEvent), nullptr);
  g_signal_connect(app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer) { stop(); }), nullptr);

  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(ucm, "script-message-received::lunvoFocus", G_CALLBACK(onFocusMessage), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "lunvoFocus", focusWorld);
  const char* onlyApp[] = {"lunvo://*/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new_for_world(focusScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, focusWorld,
                                                              onlyApp, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

}  // namespace lunvo::desktop
