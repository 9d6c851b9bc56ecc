// Recovery of the pages. Whether a page serves is judged over time
// (core/responsiveness): a trivial script sent to it every second, and every five
// seconds a small load of the console's origin through the network process,
// which every view shares.
//
// A tab's page that no longer serves (a session page that keeps its process busy)
// has its web process stopped: that tab's session ends there, and the strip and
// the other tabs go on (session_views.cpp). When the strip's web process dies
// (crashed, killed for memory) or no longer serves, or the network process is
// jammed, the window loads its page anew in a fresh web process, every tab goes
// and the technician is told. Unfinished saves are cancelled; links that arrive
// meanwhile wait in the queue and open tabs once the page is back.
#include <chrono>
#include <memory>

#include "core/log.hpp"
#include "core/responsiveness.hpp"
#include "core/saves.hpp"
#include "core/text.hpp"
#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

// A page that dies again this soon after a reload is reloaded after a pause.
constexpr gint64 againUs = 10 * G_USEC_PER_SEC;

void tell(mainWindow& w) {
  notifyNow(w.s, _("Sessions closed"),
            _("The session view stopped working and was restarted. Open the sessions again from the console."));
}

gboolean reload(gpointer data) {
  auto& w = *static_cast<mainWindow*>(data);
  w.strip.recovery.lastReload = g_get_monotonic_time();
  loadAppPage(w.strip.page);
  tell(w);
  return G_SOURCE_REMOVE;
}

void onGone(mainWindow& w, WebKitWebProcessTerminationReason reason) {
  logWarning(std::string("web process ") + endReason(reason) + ": reloading the page");
  recoveryWatch& r = w.strip.recovery;
  r.watching = false;
  closeAllTabs(w);
  if (int n = abandonSaves()) logNotice("cancelled " + std::to_string(n) + " unfinished save(s)");
  g_timeout_add(reloadedLately(r) ? guint(againUs / 1000) : 0, reload, &w);
}

// What a probe's callback gets: which probe, of which page. The window lives
// for the process; a tab's view may be gone when the answer comes, so the tag
// names it by id and looks it up.
struct probeTag {
  mainWindow* w;
  std::string tab;  // "" for the strip
  unsigned probe;
  guint generation;
};

gpointer tag(mainWindow& w, const std::string& tab, recoveryWatch& r, unsigned probe) {
  return new probeTag{&w, tab, probe, r.generation};
}

void answer(gpointer data) {
  std::unique_ptr<probeTag> t(static_cast<probeTag*>(data));
  recoveryWatch* r = &t->w->strip.recovery;
  if (!t->tab.empty()) {
    auto it = t->w->tabs.find(t->tab);
    if (it == t->w->tabs.end()) return;
    r = &it->second->recovery;
  }
  if (t->generation == r->generation) probeAnswered(r->probes, t->probe, probeClock::now());
}

void onPong(GObject* view, GAsyncResult* result, gpointer data) {
  if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
    g_object_unref(v);
  answer(data);
}

// A probe that could not run at all says nothing of the network; it still counts
// as an answer, so that a fault of the probe never closes the sessions, but it is
// logged, so that it never goes unseen either.
void onProbeLoaded(GObject* view, GAsyncResult* result, gpointer data) {
  GError* err = nullptr;
  if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &err))
    g_object_unref(v);
  if (err) {
    logWarning(std::string("network probe: ") + err->message);
    g_error_free(err);
  }
  answer(data);
}

// The network probe, in a script world of its own so that nothing of the page's
// script sees or changes it. Only while a tab is open: without one,
// nothing of the console is loaded and nothing is asked of it. A failed load
// counts as an answer: the network process did answer. A redirect is not
// followed, so only the console's own origin is asked; the console's answer
// carries no CORS header and the fetch fails once it has come, which suits.
constexpr const char* networkProbe =
    "if (!open && !document.querySelector('iframe')) return 0;"
    "try { await fetch(root, {method: 'HEAD', cache: 'no-store', credentials: 'omit', redirect: 'manual'}); } catch (e) {}"
    "return 1;";

// A view's page, the strip's or a tab's: the verdict over the last minute is
// taken and a page probe goes out. A page that no longer serves has its web
// process stopped (the page's end then does the rest); false once it is.
bool watchPage(mainWindow& w, tabView& t, probeClock::time_point now) {
  recoveryWatch& r = t.recovery;
  if (!r.watching) return false;
  if (verdict v = judge(r.probes, now); v.recover) {
    logWarning(t.id.empty() ? v.why : "session " + plainText(t.code) + ": " + v.why);
    r.watching = false;
    webkit_web_view_terminate_web_process(t.view);
    return false;
  }
  if (!probeWaiting(r.probes, probeKind::page))
    webkit_web_view_evaluate_javascript(t.view, "0", -1, nullptr, nullptr, nullptr, onPong,
                                        tag(w, t.id, r, probeSent(r.probes, probeKind::page, now)));
  return true;
}

// Every second, every view's page; and every five seconds, from the strip's page,
// the network probe.
gboolean tick(gpointer data) {
  auto& w = *static_cast<mainWindow*>(data);
  recoveryWatch& r = w.strip.recovery;
  auto now = probeClock::now();
  for (auto& [id, t] : w.tabs) watchPage(w, *t, now);
  if (!watchPage(w, w.strip, now)) return G_SOURCE_CONTINUE;
  if (++r.ticks % 5 == 0 && !probeWaiting(r.probes, probeKind::network)) {
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "root", "s", r.consoleRoot.c_str());
    g_variant_dict_insert(&args, "open", "i", gint32(!w.tabs.empty()));
    webkit_web_view_call_async_javascript_function(w.view, networkProbe, -1, g_variant_dict_end(&args),
                                                   "lunvo-probe", nullptr, nullptr, onProbeLoaded,
                                                   tag(w, "", r, probeSent(r.probes, probeKind::network, now)));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

const char* endReason(WebKitWebProcessTerminationReason reason) {
  return reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
         : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "was stopped"
                                                            : "crashed";
}

bool reloadedLately(const recoveryWatch& r) {
  return r.lastReload && g_get_monotonic_time() - r.lastReload < againUs;
}

void watchAfterLoads(tabView& t) {
  t.page.onLoaded.push_back([&r = t.recovery] {
    r.watching = true;
    r.probes.probes.clear();
    ++r.generation;
  });
}

void watchWebProcess(mainWindow& w) {
  w.strip.recovery.consoleRoot = w.s.cfg.console + "/";
  w.strip.page.onGone.push_back([&w](WebKitWebProcessTerminationReason reason) { onGone(w, reason); });
  watchAfterLoads(w.strip);
  g_timeout_add_seconds(1, tick, &w);
}

}  // namespace lunvo::desktop
