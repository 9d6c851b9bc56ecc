#pragma once
// The GTK desktop layer: translates GTK/WebKit events into calls of the core and
// fills the core's desktop-operation records with GTK implementations.
#include <glib/gi18n.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <string>

#include "core/product.hpp"
#include "core/routes.hpp"
#include "core/shell.hpp"
#include "desktop/main_window.hpp"
#include "desktop/glib/mainthread.hpp"

namespace lunvo::desktop {

// The app's own origin: the page is served from this custom scheme, in-process.
inline constexpr const char* appScheme = "lunvo";
inline constexpr const char* appURL = "lunvo://app/";
inline constexpr const char* appID = "com.lunvo.Remote";
inline constexpr const char* appName = productName;
inline constexpr const char* appDescription = N_("Lunvo Remote for technicians");

// Text that GTK, GVariant and D-Bus accept: invalid UTF-8 becomes U+FFFD.
std::string validUTF8(const std::string& text);

// The desktop-operation records of the shell, implemented with GTK (backend.cpp).
void attachBackend(mainWindow& w);
// The system clipboard's text, from any thread (clipboard.cpp); "" when it holds
// none or its owner does not answer in time.
std::string clipboardText();
void setClipboardText(const std::string& text);
// On Wayland, the app's copies offer other programs only the formats GDK can serve.
void serveCopiesOnWayland(GdkDisplay* display);
// System notifications from any thread, a click bringing their tab forward
// (notifications.cpp).
notifier notifications(mainWindow& w);
void installNotificationClick(mainWindow& w);
// A browser launch gate: the default browser at most once a second; a dropped ask
// answers false. Each caller gets a gate of its own (browser_gate.cpp).
std::function<bool(const std::string&)> browserGate();
std::function<bool(const std::string&)> launchesSpaced(std::function<void(const std::string&)> open);

// A page's life (page.cpp): follows its view's loads and web process, and calls
// the page's subscribers. Scripts for the page run once it has loaded.
void followPage(pageLife& p);
// Loads the app's page into the view; the only main-frame load the view allows.
void loadAppPage(pageLife& p);
void runInPage(pageLife& p, const std::string& script);
// A script for the strip's page.
void runInPage(mainWindow& w, const std::string& script);

// The tabs' own views (session_views.cpp): made, shown, focused, loaded and
// closed as the strip's page asks (its requests to /api/view), and what their
// pages tell the strip (their requests to /api/tab). False when the request is
// not one of these.
bool answerViewRequest(mainWindow& w, WebKitWebView* from, const std::string& path, const std::string& body,
                       int& status);
// The largest request body of the pages to one another; the scheme reads one byte
// more, so that a larger one is known and refused.
inline constexpr std::size_t tabReportLimit = 65536;
// Tells the strip's page and every tab's page whether the window is active.
void followWindowActive(mainWindow& w);
// A string as a JavaScript literal, for the scripts the app runs in its pages.
std::string jsString(const std::string& text);
// A new view for `t` (the strip's or a tab's) with a network session of its own,
// kept in memory only, and the settings, rules and watches of every view.
void makeView(mainWindow& w, tabView& t);
// The settings, rules and watches that every view of the window has.
void setUpView(mainWindow& w, tabView& t);
// A tab's view loading the app's page, not yet any tab's nor in the window;
// and its end, for one no tab took.
tabView* makeTabView(mainWindow& w);
void dropTabView(tabView* t);
// The spare tab view (spare_view.cpp): made once the app is idle, or at once for
// a link that has come; taken by the next tab that opens (nullptr when there is
// none), and gone when the app quits.
void installSpare(mainWindow& w);
void keepSpareReady(mainWindow& w);
void spareNow(mainWindow& w);
tabView* takeSpare(mainWindow& w);
// Every tab's view goes (the strip's page was loaded anew).
void closeAllTabs(mainWindow& w);
// The tab whose view holds the keyboard focus, or nullptr.
tabView* focusedTab(mainWindow& w);
// The view, a tab's or the strip's, that last held the keyboard focus.
WebKitWebView* keyboardView(mainWindow& w);

// The web context of every view: the app's scheme, the request module and each
// web process's memory limit (web_context.cpp); before the first view.
WebKitWebContext* makeWebContext(mainWindow& w);

// Registers the app's scheme on the view's context and answers it from the routes.
void registerScheme(WebKitWebContext* ctx, mainWindow& w);

// Has WebKit load the module that budgets session pages' requests into its web
// process (web_extension.cpp); before the first web view.
void loadWebExtension(WebKitWebContext* ctx);

// Creates the main window and its web view (menu and scheme already set up).
void createWindow(mainWindow& w);

// Reloads the page when its web process dies or stops answering (recovery.cpp).
void watchWebProcess(mainWindow& w);
// A view's page is watched from each finished load on (the strip's and every tab's).
void watchAfterLoads(tabView& t);
// How a web process ended, for the log: "crashed", "was stopped", ...
const char* endReason(WebKitWebProcessTerminationReason reason);
// Whether the view's page was loaded anew less than ten seconds ago.
bool reloadedLately(const recoveryWatch& r);

// Sends WebKit's own downloads in t's network session through the saving rules,
// or refuses them; they belong to t's session (engine_downloads.cpp).
void handleDownloads(tabView& t);

// Builds the primary menu, its actions and accelerators on the application.
void installMenu(mainWindow& w, GtkApplication* app);

// Makes the page's tab strip the window's title bar: client-side decorations, the
// window controls and the primary menu button over the strip's ends.
void installTitlebar(mainWindow& w);
// A short line at the strip's end, ahead of the menu button; "" hides it.
void setStripNotice(mainWindow& w, const char* text);

// The Session menu's "Send system keys to the remote" (action app.system-keys):
// the desktop's shortcuts go to the focused session page until Right Ctrl, a
// focus change or quitting gives them back (system_keys.cpp).
void installSystemKeys(mainWindow& w);
// A view's report of whether its session frame holds its page's focus.
void reportSessionFocus(tabView& t);
// The keyboard focus moved between the window's views.
void sessionFocusMoved(mainWindow& w);
// The Window menu's "Full Screen" (action app.fullscreen), checked while it is.
void installFullscreen(GtkApplication* app, GtkWindow* win);
// The window's kept state (window_state.cpp): read and applied before the window
// first shows; then, once it is laid out, its place, and its changes followed.
void restoreWindowState(mainWindow& w);
void placeWindow(mainWindow& w);

// Tells the page where the technician pressed in the view, which a session page
// cannot feign: a tab brought forward by a notification gets the clipboard only
// after a press inside it (press_report.cpp).
void watchPresses(tabView& t);

// Keeps F7 from aborting the app (see caret_key.cpp); once, at start-up.
void guardCaretKey();

// No context menu from the keyboard in the web view: the Menu key and Shift+F10
// stay the session page's (see menu_key.cpp).
void leaveMenuKeysToPage(WebKitWebView* view);

// Shift+Tab reaches pages as the key "Tab", and Tab never leaves the focus in a
// hidden widget (see tab_key.cpp).
void keepTabInPage(WebKitWebView* view);

// Keep-awake over the window's widget tree; a null window does nothing.
void keepAwake(GtkWindow* win);
// The same for one view made later (a tab's), without a log line.
void keepViewAwake(WebKitWebView* view);
// Switches one of the engine's features in a view; false when this WebKit has none
// of that name.
bool setFeature(WebKitWebView* view, std::string_view name, bool on);

// Media Source, media streams and WebRTC on, device requests answered, in a view.
void mediaSettings(WebKitWebView* view);
// The start-up line of what the engine offers a session page.
void setUpMedia(mainWindow& w);

// Lets the page's drag strip move the window.
void enableDragRegion(mainWindow& w);

// The desktop's download folder (XDG), or "" when none is set apart from home.
std::string userDownloads();

// Script dialogs: only the front tab's own session page gets one, shown over
// that tab's view (script_dialogs.cpp).
void guardScriptDialogs(tabView& t);
// A tab's view inside the layer its dialogs show in: what the tabs' stack holds.
GtkWidget* dialogArea(tabView& t);
// The dialog the tab has open, if any, takes the keyboard (its tab came forward).
void focusDialog(tabView& t);
// The name of the tab in front as the page reported it and the console's origin,
// which its dialogs show.
void frontSession(mainWindow& w, const std::string& name, const std::string& origin);

// The application icon (PNG bytes), empty when the build has none.
GBytes* appIconBytes();

// The folder of the running program, "" when it cannot be read.
std::string programFolder();
// The locale from the environment and the app's text domain bound to the
// installed translations, before any text is shown (translations.cpp).
void startTranslations();
// The catalogue of the page's texts, handed to each view's page before its script runs.
void handPageTexts(WebKitWebView* view);

}  // namespace lunvo::desktop
