// A tab's view made ahead of need. Starting a web process and loading the app's
// page into it takes a few hundred milliseconds, which a link would otherwise
// wait for; the spare view has done both before the link comes, so the session
// page's request follows the link at once.
//
// The spare is made only while the app is idle: once its page has loaded, no
// view is loading, and nothing has happened for a while (the machine is not
// kept busy starting it). A link that comes while there is none makes one at
// once, in parallel with the strip's page (the first start's link, or links in
// quick succession). It is used once: the tab that takes it keeps it, and the
// next spare is made when the app is idle again. It has a network session of
// its own like every view and has never held a session page, so nothing of one
// session reaches another. It is no session: the strip's page does not know it,
// so an update's restart does not wait for it. It is not made once the web
// engine was replaced on disk (its helpers would not match this process), and
// it goes when the app quits.
#include <cstdio>
#include <utility>

#include "core/log.hpp"
#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

// The quiet time after the last page load before a spare is made.
constexpr guint quietMs = 2000;
// A spare whose process ended is not made again sooner than this.
constexpr guint againMs = 10000;

bool busy(const mainWindow& w) {
  if (!w.strip.page.loaded) return true;
  for (const auto& [id, t] : w.tabs)
    if (!t->page.loaded && !t->dead) return true;
  return false;
}

void stopTimer(spareView& s) {
  if (s.timer) g_source_remove(std::exchange(s.timer, 0));
}

void make(mainWindow& w) {
  spareView& s = w.spare;
  stopTimer(s);
  if (s.view || s.quitting || w.replaced.engine || !w.sessionArea) return;
  tabView* t = makeTabView(w);
  s.view = t;

  if (s.markReady)
    t->page.onFirstLoaded.push_back([] { std::fprintf(stderr, "bench: spare ready\n"); });
  // Its process ended before any tab took it: it goes, and another comes later.
  t->page.onGone.push_back([&w, t](WebKitWebProcessTerminationReason reason) {
    if (w.spare.view != t) return;  // a tab's by now: the tab's own handler follows
    logLine(std::string("spare view: its web process ") + endReason(reason));
    w.spare.view = nullptr;
    g_idle_add_once([](gpointer data) { dropTabView(static_cast<tabView*>(data)); }, t);
    if (!w.spare.quitting)
      w.spare.timer = g_timeout_add_once(againMs, [](gpointer data) {
        auto& w = *static_cast<mainWindow*>(data);
        w.spare.timer = 0;
        keepSpareReady(w);
      }, &w);
  });
}

}  // namespace

void keepSpareReady(mainWindow& w) {
  spareView& s = w.spare;
  if (s.view || s.quitting || w.replaced.engine) return;
  stopTimer(s);
  // Low priority: it waits for everything else the main loop has to do.
  s.timer = g_timeout_add_full(G_PRIORITY_LOW, quietMs, [](gpointer data) -> gboolean {
    auto& w = *static_cast<mainWindow*>(data);
    w.spare.timer = 0;
    if (!busy(w)) make(w);  // otherwise the page still loading starts the wait again
    return G_SOURCE_REMOVE;
  }, &w, nullptr);
}

void spareNow(mainWindow& w) { make(w); }

tabView* takeSpare(mainWindow& w) {
  tabView* t = std::exchange(w.spare.view, nullptr);
  if (t) keepSpareReady(w);
  return t;
}

void installSpare(mainWindow& w) {
  w.strip.page.onLoaded.push_back([&w] { keepSpareReady(w); });
  g_signal_connect(w.app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer data) {
    auto& w = *static_cast<mainWindow*>(data);
    w.spare.quitting = true;
    stopTimer(w.spare);
    if (tabView* t = std::exchange(w.spare.view, nullptr)) dropTabView(t);
  }), &w);
}

}  // namespace lunvo::desktop
