#pragma once
// The GTK desktop layer: translates GTK/WebKit events into calls of the core and
// fills the core's desktop-operation records with GTK implementations.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <string>

#include "core/product.hpp"
#include "core/routes.hpp"
#include "core/shell.hpp"
#include "desktop/mainthread.hpp"

namespace lunvo::desktop {

// The app's own origin: the page is served from this custom scheme, in-process.
inline constexpr const char* appScheme = "lunvo";
inline constexpr const char* appURL = "lunvo://app/";
inline constexpr const char* appID = "com.lunvo.Remote";
inline constexpr const char* appName = productName;
inline constexpr const char* appDescription = "Lunvo Remote for technicians";

// The GTK objects of the one window; touched on the main thread only.
struct ui {
  GtkApplication* app = nullptr;
  GtkWindow* win = nullptr;
  WebKitWebView* view = nullptr;
};
ui& theUI();


// Text that GTK, GVariant and D-Bus accept: invalid UTF-8 becomes U+FFFD.
std::string validUTF8(const std::string& text);

// The desktop-operation records of the shell, implemented with GTK.
void attachBackend(shell& s);
// Scripts handed to the page before its first load has finished wait here.
void pageLoaded();
// The page is gone (its web process ended): scripts wait for the next load.
void pageGone();

// Registers the app's scheme on the view's context and answers it from the routes.
void registerScheme(WebKitWebContext* ctx, const routeTable& routes);

// Has WebKit load the module that budgets session pages' requests into its web
// process (web_extension.cpp); before the first web view.
void loadWebExtension(WebKitWebContext* ctx);

// Creates the main window and its web view (menu and scheme already set up).
GtkWindow* createWindow(shell& s, GtkApplication* app, GMenuModel* menu);

// Loads the app's page into the view; the only main-frame load the view allows.
void loadAppPage(WebKitWebView* view);

// Reloads the page when its web process dies or stops answering (recovery.cpp).
void watchWebProcess(shell& s, WebKitWebView* view);

// Sends WebKit's own downloads through the saving rules, or refuses them (downloads_gtk.cpp).
void handleDownloads(shell& s);

// The primary menu and what its actions work on. The caller keeps it for as long
// as the application runs; each action gets it as its user data.
struct appMenu {
  shell* s = nullptr;
  GMenuModel* model = nullptr;  // for the title bar's menu button
  appMenu() = default;
  appMenu(const appMenu&) = delete;
  appMenu& operator=(const appMenu&) = delete;
  ~appMenu();
};
// Adds the menu's actions and accelerators to the application and builds its model.
void installMenu(appMenu& m, shell& s, GtkApplication* app);

// Makes the page's tab strip the window's title bar: client-side decorations, the
// window controls and the primary menu button over the strip's ends.
void installTitlebar(GtkWindow* win, WebKitWebView* view, GMenuModel* menu);
// A short line at the strip's end, ahead of the menu button; "" hides it.
void setStripNotice(const char* text);

// The Session menu's "Send system keys to the remote" (action app.system-keys):
// the desktop's shortcuts go to the focused session page until Right Ctrl, a
// focus change or quitting gives them back (system_keys.cpp).
void installSystemKeys(GtkApplication* app, GtkWindow* win, WebKitWebView* view);
// The Window menu's "Full Screen" (action app.fullscreen), checked while it is.
void installFullscreen(GtkApplication* app, GtkWindow* win);

// Clicking a notification: the window comes forward and the page shows the tab
// the notification names. Title and body must be valid UTF-8.
void installNotificationClick(shell& s, GtkApplication* app);
// `tab`: the page's id of the tab the notification is about ("" for the app's own).
void setNotificationClick(GNotification* n, const std::string& tab);
// Tells the page where the technician pressed in the view, which a session page
// cannot feign: a tab brought forward by a notification gets the clipboard only
// after a press inside it.
void watchPresses(WebKitWebView* view);

// Keeps F7 from aborting the app (see caret_key.cpp); once per process.
void guardCaretKey();

// No context menu from the keyboard in the web view: the Menu key and Shift+F10
// stay the session page's (see menu_key.cpp).
void leaveMenuKeysToPage(WebKitWebView* view);

// Shift+Tab reaches pages as the key "Tab", and Tab never leaves the focus in a
// hidden widget (see tab_key.cpp).
void keepTabInPage(WebKitWebView* view);

// Keep-awake over the window's widget tree; a null window does nothing.
void keepAwake(GtkWindow* win);

// Media Source, media streams and WebRTC on, device requests answered, and the
// start-up line of what the engine offers a session page.
void setUpMedia(WebKitWebView* view);

// Lets the page's drag strip move the window.
void enableDragRegion(GtkWindow* win, WebKitWebView* view);

// The desktop's download folder (XDG), or "" when none is set apart from home.
std::string userDownloads();

// Session frames start no print; script dialogs as script_dialogs.cpp decides.
void guardView(WebKitWebView* view);
// Script dialogs: only the front tab's own session page gets one (script_dialogs.cpp).
void guardScriptDialogs(WebKitWebView* view);
// The tab in front as the page reported it (index of its frame, -1 for none), its
// name and the console's origin, which its dialogs show.
void frontSession(int frame, const std::string& name, const std::string& origin);
// A notification body as the notification server must get it: markup escaped
// when the server renders markup.
std::string notificationBody(const std::string& text);
// A browser launch gate: `open` at most once a second; a dropped ask answers false.
// Each caller gets a gate of its own (browser_gate.cpp).
std::function<bool(const std::string&)> launchesSpaced(std::function<void(const std::string&)> open);

// The application icon (PNG bytes), empty when the build has none.
GBytes* appIconBytes();

}  // namespace lunvo::desktop
