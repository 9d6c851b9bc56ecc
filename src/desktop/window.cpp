// The main window and its web view: settings, the navigation rules, the started hook.
#include <thread>

#include "desktop/desktop.hpp"
#include "desktop/render.hpp"
#include "desktop/x11.hpp"

namespace lunvo::desktop {

namespace {

bool isHTTP(const char* uri) {
  char* scheme = uri ? g_uri_parse_scheme(uri) : nullptr;
  bool ok = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
  g_free(scheme);
  return ok;
}

// The main view shows the app's own page and nothing else; frames inside it load
// the session pages. A new window asked for by any page opens in the default
// browser when it is http or https, and nowhere otherwise.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* s = static_cast<shell*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
    if (isHTTP(uri)) s->app->openURL(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Set while the app itself loads its page (at start, and after a crash).
bool ownLoad = false;

// The policy decision above cannot tell the main frame from a session page's
// frame, and the view reports a new main-frame address only once it is
// committed. The app's page never reloads itself, so every main-frame load but
// the app's own is stopped as it starts: the provisional load is dropped and the
// page stays as it was.
void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED) {
    if (!ownLoad) {
      webkit_web_view_stop_loading(view);
      return;
    }
    ownLoad = false;
  }
  if (event == WEBKIT_LOAD_FINISHED) pageLoaded();
}

// "Finished starting": the window is shown, realised and laid out at its size.
// The hook runs on a task of its own: it centres the window and switches
// keep-awake on.
void onFirstLayout(GdkSurface* surface, int, int, gpointer) {
  g_signal_handlers_disconnect_by_func(surface, reinterpret_cast<gpointer>(onFirstLayout), nullptr);
  std::thread([] {
    GtkWindow* handle = nullptr;
    runOnMainAndWait([&] {
      GtkWindow* win = theUI().win;
      if (win) centreOnScreen(win);
      if (win && gtk_native_get_surface(GTK_NATIVE(win))) handle = win;
    });
    keepAwake(handle);
  }).detach();
}

void onMapped(GtkWidget* w, gpointer) {
  g_signal_handlers_disconnect_by_func(w, reinterpret_cast<gpointer>(onMapped), nullptr);
  if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w)))
    g_signal_connect(surface, "layout", G_CALLBACK(onFirstLayout), nullptr);
}

}  // namespace

void loadAppPage(WebKitWebView* view) {
  ownLoad = true;
  webkit_web_view_load_uri(view, appURL);
}

GtkWindow* createWindow(shell& s, GtkApplication* app, GMenuModel* menu) {
  GtkWindow* win = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(win, appName);
  gtk_window_set_default_size(win, 1360, 860);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(win), FALSE);  // menus: the primary menu
  gtk_widget_add_css_class(GTK_WIDGET(win), "lunvo-main");

  guardCaretKey();
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  applyRendering(view);
  // The smallest size of the window's content; the window has no largest.
  gtk_widget_set_size_request(GTK_WIDGET(view), 720, 480);
  GdkRGBA bg;
  gdk_rgba_parse(&bg, backgroundColour);
  webkit_web_view_set_background_color(view, &bg);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), &s);
  g_signal_connect(view, "create", G_CALLBACK(onCreate), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
  setUpMedia(view);
  guardView(view);
  leaveMenuKeysToPage(view);
  keepTabInPage(view);
  installTitlebar(win, view, menu);
  enableDragRegion(win, view);
  installSystemKeys(app, win, view);
  installFullscreen(app, win);

  theUI().win = win;
  theUI().view = view;
  g_signal_connect(win, "map", G_CALLBACK(onMapped), nullptr);
  watchWebProcess(s, view);
  handleDownloads(s);
  loadAppPage(view);
  return win;
}

}  // namespace lunvo::desktop
