// Recovery of the page: when the web process dies (crashed, killed for memory) or
// stops answering, the window loads its page anew in a fresh web process and the
// technician is told. Unfinished saves of the dead page are cancelled; links that
// arrive meanwhile wait in the queue and open tabs once the page is back.
#include "core/log.hpp"
#include "core/saves.hpp"
#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

// The page has not answered a trivial script for this long: a script in it (a
// session page's endless loop, say) holds the web process.
constexpr gint64 hangLimitUs = 10 * G_USEC_PER_SEC;
// A page that dies again this soon after a reload is reloaded after a pause.
constexpr gint64 againUs = 10 * G_USEC_PER_SEC;

struct watch {
  shell* s = nullptr;
  WebKitWebView* view = nullptr;
  bool loaded = false;    // the page has finished loading and is watched
  guint ping = 0;         // number of the last ping sent
  bool waiting = false;   // that ping has no answer yet
  gint64 sentAt = 0;
  gint64 lastReload = 0;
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
  w.waiting = false;
  pageGone();
  if (int n = abandonSaves()) logLine("cancelled " + std::to_string(n) + " unfinished save(s)");
  bool soon = w.lastReload && g_get_monotonic_time() - w.lastReload < againUs;
  g_timeout_add(soon ? guint(againUs / 1000) : 0, reload, nullptr);
}

void onLoad(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) w.loaded = true;
}

void onPong(GObject* view, GAsyncResult* result, gpointer data) {
  if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
    g_object_unref(v);
  if (GPOINTER_TO_UINT(data) == w.ping) w.waiting = false;
}

// Once a second: a trivial script goes to the page; one left unanswered past the
// limit has the web process stopped, which reloads the page as a crash does.
gboolean tick(gpointer) {
  if (!w.loaded) return G_SOURCE_CONTINUE;
  gint64 now = g_get_monotonic_time();
  if (w.waiting) {
    if (now - w.sentAt > hangLimitUs) {
      logLine("the page stopped responding");
      w.loaded = false;
      w.waiting = false;
      webkit_web_view_terminate_web_process(w.view);
    }
    return G_SOURCE_CONTINUE;
  }
  w.waiting = true;
  w.sentAt = now;
  webkit_web_view_evaluate_javascript(w.view, "0", -1, nullptr, nullptr, nullptr, onPong, GUINT_TO_POINTER(++w.ping));
  return G_SOURCE_CONTINUE;
}

}  // namespace

void watchWebProcess(shell& s, WebKitWebView* view) {
  w.s = &s;
  w.view = view;
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onTerminated), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoad), nullptr);
  g_timeout_add_seconds(1, tick, nullptr);
}

}  // namespace lunvo::desktop
