// Every tab has a web view of its own, and so a web process of its own: a session
// page that loops, floods its process with work or runs out of memory stalls its
// own tab only, while the strip (another view, over the window's top) and the
// other tabs go on answering. A tab's view loads the app's own page, which holds
// that one session page in a frame and speaks the session messages with it as
// the strip's page did; the strip's page keeps the tabs. The views lie in a stack
// below the strip; only the tab in front is shown.
//
// The two pages talk through the app: the strip's page asks for views at
// /api/view, and a tab's page tells its tab's name, state, chats and lines for
// screen readers at /api/tab, which the app hands to the strip's page stamped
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

// Before the page's own script: which tab this view holds.
void markTab(tabView& t) {
  std::string script = "window.lunvoTab = Object.freeze({id: " + jsString(t.id) + ", code: " + jsString(t.code) + "});";
  const char* onlyApp[] = {"lunvo://*/*", nullptr};
  WebKitUserScript* s = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, onlyApp, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(t.view), s);
  webkit_user_script_unref(s);
}

void tellStrip(mainWindow& w, const tabView& t, const std::string& message) {
  runInPage(w, "shell.fromTab(" + jsString(t.id) + ", " + message + ")");
}

// The tab's page told the app in front or behind, and whether a notification
// brought it forward.
void tellShown(tabView& t, bool on, bool revealed) {
  runInPage(t.page, std::string("shell.shown(") + (on ? "true" : "false") + ", " + (revealed ? "true" : "false") + ")");
}

// Its web process ended: the tab's session is over (its unfinished saves go) and
// the strip shows it ended.
void onTabGone(tabView& t, WebKitWebProcessTerminationReason reason) {
  mainWindow& w = *t.w;
  bool stopped = reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API;
  logLine("session " + plainText(t.code) + ": its web process " + endReason(reason));
  t.recovery.watching = false;
  if (int n = cancelTabSaves(t.code)) logLine("cancelled " + std::to_string(n) + " unfinished save(s)");
  std::string text = stopped ? "Stopped: the session page stopped answering"
                     : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "Stopped: the session page used too much memory"
                                                                           : "Stopped: the session page crashed";
  tellStrip(w, t, "{type: \"gone\", text: " + jsString(text) + "}");
  // The app's page again, in a fresh process, says so where the session was; the
  // session's next link loads there. Not again within ten seconds: a process that
  // keeps dying would only die again.
  if (reloadedLately(t.recovery)) {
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

tabView* openTab(mainWindow& w, const std::string& id, const std::string& code) {
  auto* t = new tabView{.w = &w, .id = id, .code = code};
  // A view of its own, not related to the strip's: WebKit gives it a web process of its own.
  t->view = newWebView(w);
  t->page.view = t->view;
  setUpView(w, *t);
  keepViewAwake(t->view);  // a tab behind runs on at full speed, as the one in front
  followPage(t->page);
  markTab(*t);
  t->page.onGone.push_back([t](WebKitWebProcessTerminationReason r) { onTabGone(*t, r); });
  watchAfterLoads(*t);
  t->area = dialogArea(*t);
  gtk_stack_add_child(GTK_STACK(w.sessionArea), t->area);
  w.tabs[id] = t;
  loadAppPage(t->page);
  return t;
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
  webkit_web_view_terminate_web_process(t->view);
  gtk_stack_remove(GTK_STACK(w.sessionArea), t->area);  // its dialog goes with it
  g_idle_add_once([](gpointer p) { delete static_cast<tabView*>(p); }, t);
  if (w.tabs.empty()) gtk_widget_set_visible(w.sessionArea, FALSE);
  sessionFocusMoved(w);
}

void show(mainWindow& w, const std::string& id, bool revealed) {
  auto it = w.tabs.find(id);
  w.front = it == w.tabs.end() ? std::string() : id;
  // The tab shown takes the keyboard, as a tab clicked in a browser does.
  if (it != w.tabs.end()) {
    gtk_stack_set_visible_child(GTK_STACK(w.sessionArea), it->second->area);
    gtk_widget_grab_focus(GTK_WIDGET(it->second->view));
  }
  gtk_widget_set_visible(w.sessionArea, it != w.tabs.end());
  for (auto& [tid, t] : w.tabs) tellShown(*t, tid == w.front, tid == w.front && revealed);
}

void focus(mainWindow& w, tabView& t) {
  if (w.front != t.id) return;  // only the tab in front takes the keyboard
  gtk_widget_grab_focus(GTK_WIDGET(t.view));
  runInPage(t.page, "shell.focusSession()");
}

void load(tabView& t, const std::string& link) {
  if (std::exchange(t.dead, false)) loadAppPage(t.page);
  runInPage(t.page, "shell.load(" + jsString(link) + ")");
}

// What the strip's page asks of the views.
void fromStrip(mainWindow& w, const orderedJson& m) {
  std::string op = member(m, "op"), id = member(m, "id");
  auto it = w.tabs.find(id);
  tabView* t = it == w.tabs.end() ? nullptr : it->second;
  if (op == "open" && !t && !id.empty()) load(*openTab(w, id, member(m, "code")), member(m, "link"));
  else if (op == "load" && t) load(*t, member(m, "link"));
  else if (op == "show") show(w, id, fieldOf(m, "revealed") && *fieldOf(m, "revealed") == true);
  else if (op == "focus" && t) focus(w, *t);
  else if (op == "close") closeTab(w, id);
  else if (op == "strip") gtk_widget_grab_focus(GTK_WIDGET(w.view));
  else if (op == "cmd" && t && fieldOf(m, "m") && fieldOf(m, "m")->is_object())
    runInPage(t->page, "shell.cmd(" + encodeJSON(*fieldOf(m, "m")) + ")");
}

// What a tab's page tells its tab in the strip: only these kinds, re-encoded.
void fromTabPage(mainWindow& w, tabView& t, const orderedJson& m) {
  std::string type = member(m, "type");
  if (type != "paint" && type != "chat" && type != "say") return;
  tellStrip(w, t, encodeJSON(m));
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
  auto m = firstJSON(mendUnicode(body));
  if (path == "/api/view" && from == w.view) {
    status = 204;
    if (m && m->is_object()) fromStrip(w, *m);
  }
  if (path == "/api/tab")
    for (auto& [id, t] : w.tabs)
      if (t->view == from) {
        status = 204;
        if (m && m->is_object()) fromTabPage(w, *t, *m);
      }
  return true;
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
