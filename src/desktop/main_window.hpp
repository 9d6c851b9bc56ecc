#pragma once
// The app's one window and everything the desktop layer keeps about it: made once
// at start-up, living for the process, and handed to every GTK and WebKit callback
// as its data. Its members are touched on the main thread only, unless one says
// otherwise.
//
// Outside it stays only what GTK keeps for the whole process: the emission hook
// on every text view's cursor key (caret_key.cpp, a class-wide hook installed
// once at start-up).
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/rendering.hpp"
#include "core/responsiveness.hpp"
#include "core/routes.hpp"
#include "core/keptfile.hpp"
#include "core/shell.hpp"
#include "core/windowstate.hpp"
#include "desktop/ops/replaced.hpp"
#include "desktop/glib/workers.hpp"

namespace lunvo::desktop {

// The life of the app's page in the view (page.cpp): loaded, our own load, the
// scripts waiting for the load, and the web process ending. Other parts subscribe
// to its events instead of watching the view themselves.
struct pageLife {
  WebKitWebView* view = nullptr;
  bool ownLoad = false;              // the app itself is loading its page (at start, after a crash)
  bool loaded = false;               // finished loading since the web process last ended
  std::vector<std::string> held;     // scripts handed over before that, run there in order
  std::vector<std::function<void()>> onLoaded;       // every finished load
  std::vector<std::function<void()>> onFirstLoaded;  // the first finished load only
  std::vector<std::function<void(WebKitWebProcessTerminationReason)>> onGone;  // the web process ended
};

// Whether the page still serves the technician (recovery.cpp).
struct recoveryWatch {
  bool watching = false;     // the page has finished loading and is watched
  probeLog probes;
  gint64 lastReload = 0;
  std::string consoleRoot;   // what the network probe loads
  guint generation = 0;      // bumped on every load: late answers of the old page are dropped
  unsigned ticks = 0;
};

// The handles over the ends of the page's strip (titlebar.cpp).
struct titleBar {
  GtkWidget* start = nullptr;  // handles holding the controls at each end
  GtkWidget* end = nullptr;
  WebKitUserStyleSheet* sheet = nullptr;
  GtkWidget* notice = nullptr;  // the strip's notice, ahead of the menu button
  int left = -1, right = -1;    // the insets in force
  bool pending = false;
};

// The last presses on the window, for a window move or the window menu (drag.cpp).
struct presses {
  GdkDevice* device = nullptr;  // the last primary-button press
  double x = 0, y = 0;
  guint32 time = 0;
  bool down = false;
  GdkEvent* menuPress = nullptr;  // the last secondary-button press
};

// Sending the desktop's shortcuts to the remote (system_keys.cpp).
struct systemKeys {
  GSimpleAction* action = nullptr;
  bool sessionFocused = false;  // as the page last reported
  bool wanted = false;          // chosen, waiting for the session page to take the focus
  guint wantedTimer = 0;
  guint retry = 0;              // the next try of a grab that failed
  bool on = false;              // the shortcuts are asked for
  bool swallowRelease = false;  // the release key's own key-up stays away from the page
};

// The window's state kept between runs (window_state.cpp).
struct windowMemory {
  windowPlan plan;     // how the window opened
  windowState state;   // as last seen outside full screen
  keptFile file;       // written on a worker
  guint timer = 0;     // the write waiting for changes to settle
  bool following = false;
};

// What the dialogs of the session in front name (script_dialogs.cpp).
struct dialogs {
  std::string name;    // the name of the tab in front
  std::string origin;  // the console's origin
};

// A tab's script dialog, shown over its own view (script_dialogs.cpp).
struct shownDialog;
struct tabDialog {
  int place = -1;                // the place of the frame whose dialog comes next
  shownDialog* open = nullptr;   // the one on screen
  std::chrono::steady_clock::time_point closed{};  // when the last one shown closed
};

// WebKit's own downloads in progress (engine_downloads.cpp).
struct engineDownload;
struct engineDownloads {
  std::map<std::uint64_t, engineDownload*> live;  // by serial, while their records are alive
  std::uint64_t serials = 0;
};

// The notification server, asked once from whichever thread sends first
// (notifications.cpp).
struct notificationServer {
  std::once_flag asked;
  bool markup = false;  // renders markup in bodies
};

// A web view of the window: the strip's (empty id), or a tab's own
// (session_views.cpp), the app's page holding the tab's one session frame in a
// web process of its own, so that a session page that stalls or floods its
// process leaves the strip and the other tabs alone.
struct mainWindow;
struct tabView {
  mainWindow* w = nullptr;
  WebKitWebView* view = nullptr;
  WebKitNetworkSession* network = nullptr;  // the view's own, in memory only
  GtkWidget* area = nullptr;  // a tab's: its view with the layer its dialogs show in
  std::string id;    // the tab's id in the strip's page; "" for the strip's view
  std::string code;  // its session code
  pageLife page;
  recoveryWatch recovery;
  bool dead = false;            // its process ended and its page was not loaded again
  bool closing = false;         // closed, its page unloading
  tabDialog dialog;
  bool sessionFocused = false;  // its session frame holds the page's focus, as last reported
};

// The tab's view made ahead of need (spare_view.cpp).
struct spareView {
  tabView* view = nullptr;  // loading or loaded, not yet any tab's
  guint timer = 0;          // the wait for the app to be idle
  bool quitting = false;
  bool markReady = false;   // the benchmark build tells when a spare's page has loaded
};

struct mainWindow {
  shell& s;
  const routeTable& routes;
  GtkApplication* app = nullptr;
  GtkWindow* win = nullptr;
  WebKitWebContext* context = nullptr;  // every view's (web_context.cpp)
  WebKitWebView* view = nullptr;
  GMenuModel* menu = nullptr;  // the primary menu's model (menu.cpp), for the title bar's button
  renderChoice rendering;
  titleBar bar;
  presses press;
  systemKeys keys;
  dialogs dialog;
  engineDownloads downloads;
  notificationServer notes;   // any thread
  workers work;               // any thread
  replacedWatch replaced;
  windowMemory memory;
  tabView strip;                      // the strip's view: its page's life and watch, and callback data
  std::map<std::string, tabView*> tabs;  // the tabs' views, by id
  spareView spare;
  std::string front;                  // the id of the tab in front; "" for none
  std::string typedIn;                // the tab whose view last had the keyboard; "" for the strip
  GtkWidget* sessionArea = nullptr;   // the tabs' views, one over another, below the strip
};

}  // namespace lunvo::desktop
