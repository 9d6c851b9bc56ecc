// The life of a page in its view, followed in one place: the loads (only the
// app's own main-frame load is let through), the scripts handed over before the
// page has finished loading, and the end of its web process. The strip's view and
// every tab's view have one each; recovery, the media probe and the benchmark
// mark subscribe to their events.
#include <utility>

#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

void evaluateNow(pageLife& p, const std::string& script) {
  webkit_web_view_evaluate_javascript(p.view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// The policy decision cannot tell the main frame from a session page's frame,
// and the view reports a new main-frame address only once it is committed. The
// app's page never reloads itself, so every main-frame load but the app's own is
// stopped as it starts: the provisional load is dropped and the page stays as it
// was.
void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  pageLife& p = *static_cast<pageLife*>(data);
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
    for (const auto& script : p.held) evaluateNow(p, script);
    p.held.clear();
  }
  for (const auto& fn : p.onLoaded) fn();
  for (const auto& fn : std::exchange(p.onFirstLoaded, {})) fn();
}

void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  pageLife& p = *static_cast<pageLife*>(data);
  p.loaded = false;  // scripts wait for the next load
  for (const auto& fn : p.onGone) fn(reason);
}

}  // namespace

void followPage(pageLife& p) {
  g_signal_connect(p.view, "load-changed", G_CALLBACK(onLoadChanged), &p);
  g_signal_connect(p.view, "web-process-terminated", G_CALLBACK(onTerminated), &p);
}

void loadAppPage(pageLife& p) {
  p.ownLoad = true;
  p.loaded = false;
  webkit_web_view_load_uri(p.view, appURL);
}

void runInPage(pageLife& p, const std::string& script) {
  if (p.loaded) evaluateNow(p, script);
  else p.held.push_back(script);
}

void runInPage(mainWindow& w, const std::string& script) { runInPage(w.strip.page, script); }

}  // namespace lunvo::desktop
