// Recovery of the page: when the web process dies (crashed, killed for memory) or
// no longer serves the technician, the window loads its page anew in a fresh web
// process and the technician is told. Unfinished saves of the dead page are
// cancelled; links that arrive meanwhile wait in the queue and open tabs once the
// page is back. Whether the page serves is judged over time (core/responsiveness):
// a trivial script sent to the page every second, and every five seconds a small
// load of the console's origin through the network process, which every session
// frame shares with the page.
#include <chrono>
#include <memory>

#include "core/log.hpp"
#include "core/responsiveness.hpp"
#include "core/saves.hpp"
#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

// A page that dies again this soon after a reload is reloaded after a pause.
constexpr gint64 againUs = 10 * G_USEC_PER_SEC;

void tell(mainWindow& w) {
  notifyNow(w.s, "Sessions closed",
            "The session view stopped working and was restarted. Open the sessions again from the console.");
}

gboolean reload(gpointer data) {
  auto& w = *static_cast<mainWindow*>(data);
  w.recovery.lastReload = g_get_monotonic_time();
  loadAppPage(w);
  tell(w);
  return G_SOURCE_REMOVE;
}

void onGone(mainWindow& w, WebKitWebProcessTerminationReason reason) {
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "was stopped"
                                                                      : "crashed";
  logLine(std::string("web process ") + why + ": reloading the page");
  recoveryWatch& r = w.recovery;
  r.watching = false;
  if (int n = abandonSaves()) logLine("cancelled " + std::to_string(n) + " unfinished save(s)");
  bool soon = r.lastReload && g_get_monotonic_time() - r.lastReload < againUs;
  g_timeout_add(soon ? guint(againUs / 1000) : 0, reload, &w);
}

void onLoaded(recoveryWatch& r) {
  r.watching = true;
  r.probes.probes.clear();
  ++r.generation;
}

// What a probe's callback gets: which probe, of which page. The window lives
// for the process, so the probe's answer finds it however late it comes.
struct probeTag {
  mainWindow* w;
  unsigned probe;
  guint generation;
};

gpointer tag(mainWindow& w, unsigned probe) { return new probeTag{&w, probe, w.recovery.generation}; }

void answer(gpointer data) {
  std::unique_ptr<probeTag> t(static_cast<probeTag*>(data));
  recoveryWatch& r = t->w->recovery;
  if (t->generation == r.generation) probeAnswered(r.probes, t->probe, probeClock::now());
}

void onPong(GObject* view, GAsyncResult* result, gpointer data) {
  if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
    g_object_unref(v);
  answer(data);
}

void onProbeLoaded(GObject* view, GAsyncResult* result, gpointer data) {
  if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
    g_object_unref(v);
  answer(data);
}

// The network probe, in a script world of its own so that nothing of the page's
// script sees or changes it. Only while a session frame is open: without one,
// nothing of the console is loaded and nothing is asked of it. A failed load
// counts as an answer: the network process did answer. A redirect is not
// followed, so only the console's own origin is asked; the console's answer
// carries no CORS header and the fetch fails once it has come, which suits.
constexpr const char* networkProbe =
    "if (!document.querySelector('iframe')) return 0;"
    "try { await fetch(root, {method: 'HEAD', cache: 'no-store', credentials: 'omit', redirect: 'manual'}); } catch (e) {}"
    "return 1;";

// Every second: probes go out and the verdict over the last minute is taken; a
// page that no longer serves has its web process stopped, which reloads the page
// as a crash does.
gboolean tick(gpointer data) {
  auto& w = *static_cast<mainWindow*>(data);
  recoveryWatch& r = w.recovery;
  if (!r.watching) return G_SOURCE_CONTINUE;
  auto now = probeClock::now();
  if (verdict v = judge(r.probes, now); v.recover) {
    logLine(v.why);
    r.watching = false;
    webkit_web_view_terminate_web_process(w.view);
    return G_SOURCE_CONTINUE;
  }
  if (!probeWaiting(r.probes, probeKind::page))
    webkit_web_view_evaluate_javascript(w.view, "0", -1, nullptr, nullptr, nullptr, onPong,
                                        tag(w, probeSent(r.probes, probeKind::page, now)));
  if (++r.ticks % 5 == 0 && !probeWaiting(r.probes, probeKind::network)) {
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "root", "s", r.consoleRoot.c_str());
    webkit_web_view_call_async_javascript_function(w.view, networkProbe, -1, g_variant_dict_end(&args),
                                                   "lunvo-probe", nullptr, nullptr, onProbeLoaded,
                                                   tag(w, probeSent(r.probes, probeKind::network, now)));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void watchWebProcess(mainWindow& w) {
  w.recovery.consoleRoot = w.s.cfg.console + "/";
  w.page.onGone.push_back([&w](WebKitWebProcessTerminationReason reason) { onGone(w, reason); });
  w.page.onLoaded.push_back([&w] { onLoaded(w.recovery); });
  g_timeout_add_seconds(1, tick, &w);
}

}  // namespace lunvo::desktop
