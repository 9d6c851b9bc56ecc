// Every tab has a web view of its own, and so a web process of its own: a session
// page that loops, floods its process with work or runs out of memory stalls its
// own tab only, while the strip (another view, over the window's top) and the
// other tabs go on answering. A tab's view loads the app's own page, which holds
// that one session page in a frame and speaks the session messages with it as
// the strip's page did; the strip's page keeps the tabs. The views lie one over
// another below the strip. Only the tab in front is drawn and takes input, but
// every view stays mapped: WebKit counts an unmapped view hidden, and a session
// page behind must see what a frame hidden inside one page saw (a visible page,
// its animation frames and timers running).
//
// The two pages talk through the app: the strip's page asks for views at
// /api/view, and a tab's page relays its session page's status, info, chat and
// ended messages at /api/tab, which the app hands to the strip's page stamped
// with the id of the view the request came from, so no page can speak for
// another tab. Neither address answers any other view.
#include <memory>
#include <utility>
#include <string>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/saves.hpp"
#include "core/text.hpp"
#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

std::string member(const orderedJson& m, const char* name) {
  const orderedJson* v = fieldOf(m, name);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Before the page's own script: this view holds a tab. Which tab it holds comes
// with its first link, so that the view can be made before its tab exists.
void markTab(tabView& t) {
  const char* onlyApp[] = {"lunvo://*/*", nullptr};
  WebKitUserScript* s = webkit_user_script_new("window.lunvoTab = true;", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, onlyApp, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(t.view), s);
  webkit_user_script_unref(s);
}

void tellStrip(mainWindow& w, const tabView& t, const std::string& message) {
  runInPage(w, "shell.fromTab(" + jsString(t.id) + ", " + message + ")");
}

// A view behind the one in front: mapped, so that its page stays visible to the
// engine, but not drawn (GTK skips a transparent widget), and out of reach of
// the pointer and the keyboard.
void putBehind(GtkWidget* area, bool behind) {
  gtk_widget_set_opacity(area, behind ? 0 : 1);
  gtk_widget_set_can_target(area, !behind);
  gtk_widget_set_can_focus(area, !behind);
}

// The tab's page told the app in front or behind, and whether a notification
// brought it forward.
void tellShown(tabView& t, bool on, bool revealed) {
  runInPage(t.page, std::string("shell.shown(") + (on ? "true" : "false") + ", " + (revealed ? "true" : "false") + ")");
}

void tellWindowActive(mainWindow& w, pageLife& p) {
  runInPage(p, std::string("shell.windowActive(") + (gtk_window_is_active(w.win) ? "true" : "false") + ")");
}

// Its web process ended: the tab's session is over (its unfinished saves go) and
// the strip shows it ended.
void onTabGone(tabView& t, WebKitWebProcessTerminationReason reason) {
  mainWindow& w = *t.w;
  bool stopped = reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API;
  logWarning("session " + plainText(t.code) + ": its web process " + endReason(reason));
  t.recovery.watching = false;
  if (int n = cancelTabSaves(t.code)) logNotice("cancelled " + std::to_string(n) + " unfinished save(s)");
  std::string text = stopped ? _("Stopped: the session page stopped answering")
                     : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? _("Stopped: the session page used too much memory")
                                                                           : _("Stopped: the session page crashed");
  tellStrip(w, t, "{type: \"gone\", text: " + jsString(text) + "}");
  // The app's page again, in a fresh process, says so where the session was; the
  // session's next link loads there. Not again within ten seconds: a process that
  // keeps dying would only die again.
  if (reloadedLately(t.recovery) || w.replaced.engine) {
    t.dead = true;  // the next link loads it
    return;
  }
  t.recovery.lastReload = g_get_monotonic_time();
  struct later {
    mainWindow* w;
    std::string id, text;
  };
  g_idle_add_once([](gpointer data) {
    std::unique_ptr<later> l(static_cast<later*>(data));
    auto it = l->w->tabs.find(l->id);
    if (it == l->w->tabs.end()) return;  // closed meanwhile
    loadAppPage(it->second->page);
    runInPage(it->second->page, "shell.stopped(" + jsString(l->text) + ")");
  }, new later{&w, t.id, text});
}

}  // namespace

tabView* makeTabView(mainWindow& w) {
  auto* t = new tabView{.w = &w};
  // A view of its own, not related to the strip's: WebKit gives it a web process of its own.
  makeView(w, *t);
  keepViewAwake(t->view);  // a tab behind runs on at full speed, as the one in front
  followPage(t->page);
  markTab(*t);
  // Held here until a tab takes it: the window's widgets stay as they are meanwhile.
  t->area = GTK_WIDGET(g_object_ref_sink(dialogArea(*t)));
  loadAppPage(t->page);
  return t;
}

void dropTabView(tabView* t) {
  g_signal_handlers_disconnect_by_data(t->view, &t->page);
  g_signal_handlers_disconnect_by_data(t->view, t);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(t->view), t);
  g_signal_handlers_disconnect_by_data(t->network, t);
  g_object_ref(t->view);
  webkit_web_view_terminate_web_process(t->view);
  g_object_unref(t->area);
  g_object_unref(t->view);
  g_object_unref(t->network);
  delete t;
}

namespace {

// The tab `id` takes a view: the spare one made ahead of need when there is
// one, a new one otherwise.
tabView* openTab(mainWindow& w, const std::string& id, const std::string& code) {
  tabView* t = takeSpare(w);
  if (!t) t = makeTabView(w);
  t->id = id;
  t->code = code;
  t->page.onGone.push_back([t](WebKitWebProcessTerminationReason r) { onTabGone(*t, r); });
  std::size_t from = t->page.onLoaded.size();
  watchAfterLoads(*t);
  t->page.onLoaded.push_back([t] {
    tellWindowActive(*t->w, t->page);
    keepSpareReady(*t->w);  // a page loading is no time to make the next spare
  });
  if (t->page.loaded)  // the spare's page has loaded already: what its loads start, starts now
    for (std::size_t i = from; i < t->page.onLoaded.size(); ++i) t->page.onLoaded[i]();
  gtk_overlay_add_overlay(GTK_OVERLAY(w.sessionArea), t->area);
  g_object_unref(t->area);  // the overlay holds it now
  putBehind(t->area, w.front != id);
  w.tabs[id] = t;
  return t;
}

// A closed tab's session page is unloaded as a frame removed from its page is:
// its pagehide and unload handlers run, and the beacons and keepalive requests
// they send go out. Then its web process ends, once the page has unloaded or
// after a second at most, for a page whose handlers never finish.
constexpr guint unloadMs = 1000;
struct ending {
  tabView* t;
  int waiting = 2;  // the script's answer and the deadline
  bool ended = false;
};

void endTab(ending* e) {
  if (!std::exchange(e->ended, true)) {
    webkit_web_view_terminate_web_process(e->t->view);
    g_signal_handlers_disconnect_by_data(e->t->network, e->t);
    g_object_unref(e->t->view);
    g_object_unref(e->t->network);
    delete e->t;
  }
  if (--e->waiting == 0) delete e;
}

void unloadThenEnd(tabView* t) {
  auto* e = new ending{t};
  if (!t->page.loaded) {  // no session page in it yet: it ends at once
    e->waiting = 1;
    g_idle_add_once([](gpointer data) { endTab(static_cast<ending*>(data)); }, e);
    return;
  }
  webkit_web_view_evaluate_javascript(t->view, "shell.unload()", -1, nullptr, nullptr, nullptr,
                                      [](GObject*, GAsyncResult*, gpointer data) { endTab(static_cast<ending*>(data)); }, e);
  g_timeout_add_once(unloadMs, [](gpointer data) { endTab(static_cast<ending*>(data)); }, e);
}

void closeTab(mainWindow& w, const std::string& id) {
  auto it = w.tabs.find(id);
  if (it == w.tabs.end()) return;
  tabView* t = it->second;
  w.tabs.erase(it);
  if (w.front == id) w.front.clear();
  // Late callbacks of the view (its process ending) must not find the record gone.
  g_signal_handlers_disconnect_by_data(t->view, &t->page);
  g_signal_handlers_disconnect_by_data(t->view, t);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(t->view), t);
  // Downloads its unloading page starts are refused (engine_downloads.cpp).
  t->closing = true;
  g_object_ref(t->view);  // kept until its page has unloaded
  gtk_overlay_remove_overlay(GTK_OVERLAY(w.sessionArea), t->area);  // its dialog goes with it
  unloadThenEnd(t);
  if (w.tabs.empty()) gtk_widget_set_visible(w.sessionArea, FALSE);
  sessionFocusMoved(w);
}

void show(mainWindow& w, const std::string& id, bool revealed) {
  auto it = w.tabs.find(id);
  w.front = it == w.tabs.end() ? std::string() : id;
  // The tab shown takes the keyboard, as a tab clicked in a browser does.
  for (auto& [tid, t] : w.tabs) putBehind(t->area, tid != w.front);
  gtk_widget_set_visible(w.sessionArea, it != w.tabs.end());
  if (it != w.tabs.end()) {
    gtk_widget_grab_focus(GTK_WIDGET(it->second->view));
    focusDialog(*it->second);  // a dialog the tab has open takes the keyboard again
  }
  for (auto& [tid, t] : w.tabs) tellShown(*t, tid == w.front, tid == w.front && revealed);
}

void focus(mainWindow& w, tabView& t) {
  if (w.front != t.id) return;  // only the tab in front takes the keyboard
  gtk_widget_grab_focus(GTK_WIDGET(t.view));
  runInPage(t.page, "shell.focusSession()");
}

void load(tabView& t, const std::string& link) {
  if (t.dead && holdForNewStart(*t.w, link)) return;
  if (std::exchange(t.dead, false)) loadAppPage(t.page);
  runInPage(t.page, "shell.load(" + jsString(link) + ", " + jsString(t.id) + ")");
}

// What the strip's page asks of the views.
void fromStrip(mainWindow& w, const orderedJson& m) {
  std::string op = member(m, "op"), id = member(m, "id");
  auto it = w.tabs.find(id);
  tabView* t = it == w.tabs.end() ? nullptr : it->second;
  if (op == "open" && !t && !id.empty()) {
    if (holdForNewStart(w, member(m, "link"))) runInPage(w, "shell.held(" + jsString(id) + ")");
    else load(*openTab(w, id, member(m, "code")), member(m, "link"));
  }
  else if (op == "load" && t) load(*t, member(m, "link"));
  else if (op == "show") show(w, id, fieldOf(m, "revealed") && *fieldOf(m, "revealed") == true);
  else if (op == "focus" && t) focus(w, *t);
  else if (op == "close") closeTab(w, id);
  else if (op == "strip") gtk_widget_grab_focus(GTK_WIDGET(w.view));
  else if (op == "cmd" && t && fieldOf(m, "m") && fieldOf(m, "m")->is_object())
    runInPage(t->page, "shell.cmd(" + encodeJSON(*fieldOf(m, "m")) + ")");
}

// What a tab's page relays to its tab in the strip, in the order it came: a list
// of session messages, of these kinds only, re-encoded. A report that is not
// such a list is refused and logged, never dropped unheard.
int fromTabPage(mainWindow& w, tabView& t, const std::string& body) {
  auto refuse = [&](int status, const char* why) {
    logWarning("session " + plainText(t.code) + ": report refused: " + why);
    return status;
  };
  if (body.size() > tabReportLimit) return refuse(413, "larger than 64 KiB");
  auto m = firstJSON(mendUnicode(body));
  if (!m || !m->is_array()) return refuse(400, "not a list of messages");
  orderedJson kept = orderedJson::array();
  for (const auto& one : *m) {
    std::string type = one.is_object() ? member(one, "type") : "";
    if (type == "status" || type == "info" || type == "chat" || type == "ended") kept.push_back(one);
  }
  if (!kept.empty()) tellStrip(w, t, encodeJSON(kept));
  return 204;
}

}  // namespace

std::string jsString(const std::string& text) {
  std::string out = encodeJSON(json(text));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool answerViewRequest(mainWindow& w, WebKitWebView* from, const std::string& path, const std::string& body,
                       int& status) {
  if (path != "/api/view" && path != "/api/tab") return false;
  status = 403;
  if (path == "/api/view" && from == w.view) {
    status = 204;
    auto m = firstJSON(mendUnicode(body));
    if (m && m->is_object()) fromStrip(w, *m);
  }
  if (path == "/api/tab")
    for (auto& [id, t] : w.tabs)
      if (t->view == from) status = fromTabPage(w, *t, body);
  return true;
}

// Each page learns whether the window is the active one: a session page is
// looked at while its tab is in front of the active window, wherever the keyboard sits.
void followWindowActive(mainWindow& w) {
  w.strip.page.onLoaded.push_back([&w] { tellWindowActive(w, w.strip.page); });
  g_signal_connect(w.win, "notify::is-active", G_CALLBACK(+[](GtkWindow*, GParamSpec*, gpointer data) {
    auto& w = *static_cast<mainWindow*>(data);
    tellWindowActive(w, w.strip.page);
    for (auto& [id, t] : w.tabs) tellWindowActive(w, t->page);
  }), &w);
}

void closeAllTabs(mainWindow& w) {
  while (!w.tabs.empty()) closeTab(w, w.tabs.begin()->first);
}

namespace {
bool holds(GtkWidget* view, GtkWidget* focus) {
  return focus && (focus == view || gtk_widget_is_ancestor(focus, view));
}
}  // namespace

tabView* focusedTab(mainWindow& w) {
  GtkWidget* f = w.win ? gtk_root_get_focus(GTK_ROOT(w.win)) : nullptr;
  for (auto& [id, t] : w.tabs)
    if (holds(GTK_WIDGET(t->view), f)) return t;
  return nullptr;
}

WebKitWebView* keyboardView(mainWindow& w) {
  GtkWidget* f = w.win ? gtk_root_get_focus(GTK_ROOT(w.win)) : nullptr;
  if (tabView* t = focusedTab(w)) w.typedIn = t->id;
  else if (holds(GTK_WIDGET(w.view), f)) w.typedIn.clear();
  auto it = w.tabs.find(w.typedIn);
  return it == w.tabs.end() ? w.view : it->second->view;
}

}  // namespace lunvo::desktop
