// The main window and its web view: settings, the navigation rules, the started hook.
#include <thread>

#include "core/log.hpp"
#include "desktop/desktop.hpp"
#include "desktop/window/render.hpp"

namespace lunvo::desktop {

namespace {

bool isHTTP(const char* uri) {
  char* scheme = uri ? g_uri_parse_scheme(uri) : nullptr;
  bool ok = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
  g_free(scheme);
  return ok;
}

// The main view shows the app's own page and nothing else (page.cpp stops every
// other main-frame load); frames inside it load the session pages. A new window
// asked for by any page opens in the default browser when it is http or https,
// and nowhere otherwise.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto& w = *static_cast<mainWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
    if (isHTTP(uri)) w.s.app->openURL(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// print() from any frame: no print dialog, which would block every tab.
gboolean onPrint(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }

// "Finished starting": the window is shown, realised and laid out at its size.
// The hook runs on a task of its own: it places the window (where it stood at
// the last run, else centred) and switches keep-awake on.
void onFirstLayout(GdkSurface* surface, int, int, gpointer data) {
  g_signal_handlers_disconnect_by_func(surface, reinterpret_cast<gpointer>(onFirstLayout), data);
  std::thread([w = static_cast<mainWindow*>(data)] {
    GtkWindow* handle = nullptr;
    runOnMainAndWait([&] {
      placeWindow(*w);
      if (gtk_native_get_surface(GTK_NATIVE(w->win))) handle = w->win;
    });
    keepAwake(handle);
  }).detach();
}

void onMapped(GtkWidget* widget, gpointer data) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(onMapped), data);
  if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget)))
    g_signal_connect(surface, "layout", G_CALLBACK(onFirstLayout), data);
}

}  // namespace

void makeView(mainWindow& w, tabView& t) {
  // Every view has a network session of its own: its own connections to the
  // console, so that streams a page holds open starve no other tab, and its own
  // cookies and storage, in memory only, gone with the view. Nothing a page
  // stores reaches another session or the next start.
  t.w = &w;
  t.network = webkit_network_session_new_ephemeral();
  t.view = t.page.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w.context, "network-session", t.network, nullptr));
  handleDownloads(t);
  setUpView(w, t);
}

void setUpView(mainWindow& w, tabView& t) {
  WebKitWebView* view = t.view;
  handPageTexts(view);
  applyRendering(view, w.rendering);
  GdkRGBA bg;
  gdk_rgba_parse(&bg, backgroundColour);
  webkit_web_view_set_background_color(view, &bg);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), &w);
  g_signal_connect(view, "create", G_CALLBACK(onCreate), nullptr);
  g_signal_connect(view, "print", G_CALLBACK(onPrint), nullptr);
  mediaSettings(view);
  guardScriptDialogs(t);
  watchPresses(t);
  leaveMenuKeysToPage(view);
  keepTabInPage(view);
  reportSessionFocus(t);
  // A service worker would outlive its page in a process nobody watches, send
  // requests past the page's budget and answer for later session pages.
  if (!setFeature(view, "ServiceWorkers", false)) logWarning("WARNING this WebKit cannot switch service workers off");
}

void createWindow(mainWindow& w) {
  w.win = GTK_WINDOW(gtk_application_window_new(w.app));
  gtk_window_set_title(w.win, appName);
  restoreWindowState(w);  // its size and state at the last run, or 1360 x 860
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(w.win), FALSE);  // menus: the primary menu
  gtk_widget_add_css_class(GTK_WIDGET(w.win), "lunvo-main");

  makeView(w, w.strip);
  w.view = w.strip.view;
  followPage(w.strip.page);
  setUpMedia(w);
  // The strip's page keeps the tabs; each tab's session page has a view of its own.
  const char* onlyApp[] = {"lunvo://*/*", nullptr};
  WebKitUserScript* views = webkit_user_script_new("window.lunvoViews = true;", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, onlyApp, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(w.view), views);
  webkit_user_script_unref(views);
  w.sessionArea = gtk_overlay_new();
  gtk_widget_set_visible(w.sessionArea, FALSE);
  installTitlebar(w);
  enableDragRegion(w);
  installSystemKeys(w);
  installFullscreen(w.app, w.win);
  serveCopiesOnWayland(gtk_widget_get_display(GTK_WIDGET(w.win)));

  g_signal_connect(w.win, "map", G_CALLBACK(onMapped), &w);
  // The view that last had the keyboard, for the Edit menu's commands.
  g_signal_connect(w.win, "notify::focus-widget", G_CALLBACK(+[](GtkWindow*, GParamSpec*, gpointer data) {
    keyboardView(*static_cast<mainWindow*>(data));
  }), &w);
  watchWebProcess(w);
  followWindowActive(w);
  installSpare(w);
  loadAppPage(w.strip.page);
}

}  // namespace lunvo::desktop
