// Recovery of the page: when the web process dies (crashed, killed for memory) or
// no longer serves the technician, the window loads its page anew in a fresh web
// process and the technician is told. Unfinished saves of the dead page are
// cancelled; links that arrive meanwhile wait in the queue and open tabs once the
// page is back. Whether the page serves is judged over time (core/responsiveness):
// a trivial script sent to the page every second, and every five seconds a small
// load of the console's origin through the network process, which every session
// frame shares with the page.
#include <chrono>

#include "core/log.hpp"
#include "core/responsiveness.hpp"
#include "core/saves.hpp"
#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

// A page that dies again this soon after a reload is reloaded after a pause.
constexpr gint64 againUs = 10 * G_USEC_PER_SEC;

struct watch {
  shell* s = nullptr;
  WebKitWebView* view = nullptr;
  bool loaded = false;  // the page has finished loading and is watched
  probeLog probes;
  gint64 lastReload = 0;
  std::string consoleRoot;  // what the network probe loads
  guint generation = 0;     // bumped on every reload: late answers of the old page are dropped
};
watch w;

void tell() {
  if (w.s)
    notifyNow(*w.s, "Sessions closed",
              "The session view stopped working and was restarted. Open the sessions again from the console.");
}

gboolean reload(gpointer) {
  w.lastReload = g_get_monotonic_time();
  loadAppPage(w.view);
  tell();
  return G_SOURCE_REMOVE;
}

void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "was stopped"
                                                                      : "crashed";
  logLine(std::string("web process ") + why + ": reloading the page");
  w.loaded = false;
  pageGone();
  if (int n = abandonSaves()) logLine("cancelled " + std::to_string(n) + " unfinished save(s)");
  bool soon = w.lastReload && g_get_monotonic_time() - w.lastReload < againUs;
  g_timeout_add(soon ? guint(againUs / 1000) : 0, reload, nullptr);
}

void onLoad(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  w.loaded = true;
  w.probes.probes.clear();
  ++w.generation;
}

// What a probe's callback gets: which probe, of which page.
gpointer tag(unsigned probe) { return GUINT_TO_POINTER((probe << 8) | (w.generation & 0xff)); }

void answer(gpointer data) {
  guint v = GPOINTER_TO_UINT(data);
  if ((v & 0xff) == (w.generation & 0xff)) probeAnswered(w.probes, v >> 8, probeClock::now());
}

void onPong(GObject* view, GAsyncResult* result, gpointer data) {
  if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
    g_object_unref(v);
  answer(data);
}

void onLoaded(GObject* view, GAsyncResult* result, gpointer data) {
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
gboolean tick(gpointer) {
  if (!w.loaded) return G_SOURCE_CONTINUE;
  auto now = probeClock::now();
  if (verdict v = judge(w.probes, now); v.recover) {
    logLine(v.why);
    w.loaded = false;
    webkit_web_view_terminate_web_process(w.view);
    return G_SOURCE_CONTINUE;
  }
  if (!probeWaiting(w.probes, probeKind::page))
    webkit_web_view_evaluate_javascript(w.view, "0", -1, nullptr, nullptr, nullptr, onPong,
                                        tag(probeSent(w.probes, probeKind::page, now)));
  static unsigned ticks = 0;
  if (++ticks % 5 == 0 && !probeWaiting(w.probes, probeKind::network)) {
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "root", "s", w.consoleRoot.c_str());
    webkit_web_view_call_async_javascript_function(w.view, networkProbe, -1, g_variant_dict_end(&args),
                                                   "lunvo-probe", nullptr, nullptr, onLoaded,
                                                   tag(probeSent(w.probes, probeKind::network, now)));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void watchWebProcess(shell& s, WebKitWebView* view) {
  w.s = &s;
  w.view = view;
  w.consoleRoot = s.cfg.console + "/";
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onTerminated), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoad), nullptr);
  g_timeout_add_seconds(1, tick, nullptr);
}

}  // namespace lunvo::desktop
