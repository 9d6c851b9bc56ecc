// Sending the desktop's own shortcuts (Alt+Tab, Super and the rest) to the remote
// machine. GTK asks for them with gdk_toplevel_inhibit_system_shortcuts: on X11 it
// grabs the keyboard, on Wayland it asks the compositor, which may ask the user.
//
// The keys go to the remote only while the window has the focus and a session
// page holds it inside the window. A user script in the app's page of every view
// (a script world of its own, top frame only, so session pages cannot reach its
// handler) reports whether a session frame holds that page's focus; the report
// of the view with the keyboard focus counts. The grab ends, and the menu's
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
constexpr const char* releaseNotice = N_("System keys go to the remote \u00b7 Right Ctrl gives them back");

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

bool inhibited(GdkToplevel* top) {
  gboolean on = FALSE;
  g_object_get(top, "shortcuts-inhibited", &on, nullptr);
  return on;
}

GdkToplevel* toplevel(mainWindow& w) {
  GdkSurface* surface = w.win ? gtk_native_get_surface(GTK_NATIVE(w.win)) : nullptr;
  return surface && GDK_IS_TOPLEVEL(surface) ? GDK_TOPLEVEL(surface) : nullptr;
}

void showState(mainWindow& w) {
  g_simple_action_set_state(w.keys.action, g_variant_new_boolean(w.keys.on));
  setStripNotice(w, w.keys.on ? _(releaseNotice) : "");
}

void cancelWanted(mainWindow& w) {
  w.keys.wanted = false;
  if (w.keys.wantedTimer) g_source_remove(w.keys.wantedTimer);
  w.keys.wantedTimer = 0;
}

// Ends the grab. A choice still waiting stays: the window may lose the focus for
// a moment while the menu that made it closes.
void stop(mainWindow& w) {
  if (!w.keys.on) return;
  w.keys.on = false;
  if (GdkToplevel* top = toplevel(w)) gdk_toplevel_restore_system_shortcuts(top);
  showState(w);
}

bool popoverOpen(GtkWidget* w) {
  for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c))
    if ((GTK_IS_POPOVER(c) && gtk_widget_get_mapped(c)) || popoverOpen(c)) return true;
  return false;
}

void startIfReady(mainWindow& w);

void tryAgainSoon(mainWindow& w) {
  if (!w.keys.retry) w.keys.retry = g_timeout_add_once(50, [](gpointer data) {
    auto& w = *static_cast<mainWindow*>(data);
    w.keys.retry = 0;
    startIfReady(w);
  }, &w);
}

// Starts once everything holds: chosen, the window focused, a session page focused.
// A menu of the app holds the keyboard while it is open and lets go of it, grabs
// of the app's own included, as it closes: a choice made in the menu waits for it.
void startIfReady(mainWindow& w) {
  if (!w.keys.wanted || w.keys.on || !w.keys.sessionFocused || !gtk_window_is_active(w.win)) return;
  GdkToplevel* top = toplevel(w);
  if (!top) return;
  if (popoverOpen(GTK_WIDGET(w.win))) return tryAgainSoon(w);
  bool x11 = GDK_IS_X11_SURFACE(GDK_SURFACE(top));
  // GDK grabs at the time of the last user event, which the menu's own grab has
  // since made too old for the server: the grab takes the present time.
  if (x11) gdk_x11_surface_set_user_time(GDK_SURFACE(top), gdk_x11_get_server_time(GDK_SURFACE(top)));
  gdk_toplevel_inhibit_system_shortcuts(top, nullptr);
  // X11 answers at once; Wayland's compositor answers later (onInhibited).
  if (x11 && !inhibited(top)) return tryAgainSoon(w);
  cancelWanted(w);
  w.keys.on = true;
  showState(w);
}

void onInhibited(GdkToplevel* top, GParamSpec*, gpointer data) {
  auto& w = *static_cast<mainWindow*>(data);
  // The compositor refused, or took the shortcuts back.
  if (w.keys.on && !inhibited(top)) stop(w);
}

void onFocusMessage(WebKitUserContentManager*, JSCValue* message, gpointer data) {
  auto& t = *static_cast<tabView*>(data);
  t.sessionFocused = jsc_value_is_boolean(message) && jsc_value_to_boolean(message);
  sessionFocusMoved(*t.w);
}

void onFocusWidget(GtkWindow*, GParamSpec*, gpointer data) { sessionFocusMoved(*static_cast<mainWindow*>(data)); }

void onActive(GtkWindow* win, GParamSpec*, gpointer data) {
  auto& w = *static_cast<mainWindow*>(data);
  if (!gtk_window_is_active(win)) stop(w);
  else startIfReady(w);
}

// X11: while the app holds the keyboard grab, GTK keeps the window active (keys
// still come to it) when another window takes the focus. The X server still
// tells the window that it lost the focus; the grab ends then.
// GDK reads focus through XInput 2 where the server has it, else core events.
gboolean onXEvent(GdkX11Display*, const XEvent* xe, gpointer data) {
  auto& w = *static_cast<mainWindow*>(data);
  if (!w.keys.on) return FALSE;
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
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w.win));
  if (!surface || !GDK_IS_X11_SURFACE(surface) || gdk_x11_surface_get_xid(surface) != window) return FALSE;
  g_idle_add_once([](gpointer data) { stop(*static_cast<mainWindow*>(data)); }, &w);
  return FALSE;
}

// The session page has the focus (or there was none): the grab starts once
// everything holds. Answered after a round trip to the page, by when a menu that
// made the choice has closed.
void onFocusSession(GObject* view, GAsyncResult* res, gpointer data) {
  auto& w = *static_cast<mainWindow*>(data);
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
  bool tab = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
  if (v) g_object_unref(v);
  if (!tab) return cancelWanted(w);
  sessionFocusMoved(w);
  startIfReady(w);
}

void onToggle(GSimpleAction*, GVariant*, gpointer data) {
  auto& w = *static_cast<mainWindow*>(data);
  if (w.keys.on || w.keys.wanted) {
    cancelWanted(w);
    stop(w);
    return;
  }
  // The active session page takes the focus first; the grab starts once it has it.
  auto front = w.tabs.find(w.front);
  if (front == w.tabs.end()) return;  // no session to send keys to
  w.keys.wanted = true;
  gtk_widget_grab_focus(GTK_WIDGET(front->second->view));
  w.keys.wantedTimer = g_timeout_add_seconds(2, [](gpointer data) {
    auto& w = *static_cast<mainWindow*>(data);
    w.keys.wantedTimer = 0;
    w.keys.wanted = false;
    logWarning("system keys: not switched on (no session page took the focus, or the keyboard could not be grabbed)");
    return G_SOURCE_REMOVE;
  }, &w);
  webkit_web_view_evaluate_javascript(front->second->view, "shell.focusSession()", -1, nullptr, nullptr, nullptr,
                                      onFocusSession, &w);
}

// The release key, ahead of the web view and of every shortcut: its key-down ends
// the grab and neither it nor its key-up reaches the page.
gboolean onKeyEvent(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  auto& w = *static_cast<mainWindow*>(data);
  GdkEventType type = gdk_event_get_event_type(event);
  if (type != GDK_KEY_PRESS && type != GDK_KEY_RELEASE) return FALSE;
  if (gdk_key_event_get_keyval(event) != releaseKey) return FALSE;
  if (type == GDK_KEY_PRESS && w.keys.on) {
    stop(w);
    w.keys.swallowRelease = true;
    return TRUE;
  }
  if (type == GDK_KEY_RELEASE && w.keys.swallowRelease) {
    w.keys.swallowRelease = false;
    return TRUE;
  }
  return FALSE;
}

void onRealize(GtkWidget*, gpointer data) {
  auto& w = *static_cast<mainWindow*>(data);
  if (GdkToplevel* top = toplevel(w)) g_signal_connect(top, "notify::shortcuts-inhibited", G_CALLBACK(onInhibited), &w);
}

}  // namespace

void installSystemKeys(mainWindow& w) {
  w.keys.action = g_simple_action_new_stateful("system-keys", nullptr, g_variant_new_boolean(FALSE));
  g_signal_connect(w.keys.action, "activate", G_CALLBACK(onToggle), &w);
  g_action_map_add_action(G_ACTION_MAP(w.app), G_ACTION(w.keys.action));

  GtkEventController* watch = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(watch, GTK_PHASE_CAPTURE);
  g_signal_connect(watch, "event", G_CALLBACK(onKeyEvent), &w);
  gtk_widget_add_controller(GTK_WIDGET(w.win), watch);
  g_signal_connect(w.win, "notify::is-active", G_CALLBACK(onActive), &w);
  g_signal_connect(w.win, "realize", G_CALLBACK(onRealize), &w);
  if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(w.win))))
    g_signal_connect(gtk_widget_get_display(GTK_WIDGET(w.win)), "xevent", G_CALLBACK(onXEvent), &w);
  g_signal_connect(w.app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer data) { stop(*static_cast<mainWindow*>(data)); }), &w);

  g_signal_connect(w.win, "notify::focus-widget", G_CALLBACK(onFocusWidget), &w);
}

void sessionFocusMoved(mainWindow& w) {
  tabView* t = focusedTab(w);
  w.keys.sessionFocused = t && t->sessionFocused;
  // A start waits a moment: a menu that made the choice may still be closing, and
  // the window's focus flickers while it does.
  if (!w.keys.sessionFocused) stop(w);
  else if (w.keys.wanted) tryAgainSoon(w);
}

void reportSessionFocus(tabView& t) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(t.view);
  g_signal_connect(ucm, "script-message-received::lunvoFocus", G_CALLBACK(onFocusMessage), &t);
  webkit_user_content_manager_register_script_message_handler(ucm, "lunvoFocus", focusWorld);
  const char* onlyApp[] = {"lunvo://*/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new_for_world(focusScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, focusWorld,
                                                              onlyApp, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

}  // namespace lunvo::desktop
