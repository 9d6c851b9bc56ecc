// The life of the app's page in the view, followed in one place: the loads (only
// the app's own main-frame load is let through), the scripts handed over before
// the page has finished loading, and the end of its web process. Recovery, the
// media probe and the benchmark mark subscribe to its events.
#include <utility>

#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

void evaluateNow(mainWindow& w, const std::string& script) {
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// The policy decision cannot tell the main frame from a session page's frame,
// and the view reports a new main-frame address only once it is committed. The
// app's page never reloads itself, so every main-frame load but the app's own is
// stopped as it starts: the provisional load is dropped and the page stays as it
// was.
void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& w = *static_cast<mainWindow*>(data);
  pageLife& p = w.page;
  if (event == WEBKIT_LOAD_STARTED) {
    if (!p.ownLoad) {
      webkit_web_view_stop_loading(view);
      return;
    }
    p.ownLoad = false;
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  // A script evaluated before the first load has finished would run in the
  // initial blank document and be lost for the real page.
  if (!p.loaded) {
    p.loaded = true;
    for (const auto& script : p.held) evaluateNow(w, script);
    p.held.clear();
  }
  for (const auto& fn : p.onLoaded) fn();
  for (const auto& fn : std::exchange(p.onFirstLoaded, {})) fn();
}

void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& w = *static_cast<mainWindow*>(data);
  w.page.loaded = false;  // scripts wait for the next load
  for (const auto& fn : w.page.onGone) fn(reason);
}

}  // namespace

void followPage(mainWindow& w) {
  g_signal_connect(w.view, "load-changed", G_CALLBACK(onLoadChanged), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(onTerminated), &w);
}

void loadAppPage(mainWindow& w) {
  w.page.ownLoad = true;
  webkit_web_view_load_uri(w.view, appURL);
}

void runInPage(mainWindow& w, const std::string& script) {
  if (w.page.loaded) evaluateNow(w, script);
  else w.page.held.push_back(script);
}

}  // namespace lunvo::desktop
