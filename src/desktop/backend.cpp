// The GTK implementations of the core's desktop operations. Every operation may be
// called from any thread: window, clipboard and notification work is carried out on
// the main thread and the caller waits for it there.
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "desktop/desktop.hpp"

namespace lunvo::desktop {

ui& theUI() {
  static ui u;
  return u;
}

namespace {

// Scripts held until the page's first load has finished (run there in order).
struct heldScripts {
  bool loaded = false;
  std::vector<std::string> scripts;
};
heldScripts& held() {
  static heldScripts h;
  return h;
}

// Waits for a future; on the main thread it keeps the loop turning meanwhile, so
// work queued for the main thread can complete.
template <class T>
bool waitReady(std::future<T>& f, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  if (!onMainThread()) return f.wait_until(until) == std::future_status::ready;
  while (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() >= until) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void evaluateNow(const std::string& script) {
  if (!theUI().view) return;
  webkit_web_view_evaluate_javascript(theUI().view, script.c_str(), gssize(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void readTextDone(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::promise<std::string>> p(static_cast<std::promise<std::string>*>(data));
  char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
  p->set_value(text ? text : "");
  g_free(text);
}

void launchBrowser(const std::string& url) {
  postToMain([url] { g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr); });
}

GdkClipboard* clipboard() {
  GdkDisplay* d = gdk_display_get_default();
  return d ? gdk_display_get_clipboard(d) : nullptr;
}

}  // namespace

std::string validUTF8(const std::string& text) {
  // g_utf8_make_valid stops at a NUL byte; the text after one is dropped.
  char* v = g_utf8_make_valid(text.c_str(), -1);
  std::string out(v);
  g_free(v);
  return out;
}

void pageLoaded() {
  auto& h = held();
  if (h.loaded) return;
  h.loaded = true;
  for (const auto& script : h.scripts) evaluateNow(script);
  h.scripts.clear();
}

void pageGone() { held().loaded = false; }

void attachBackend(shell& s) {
  s.app = std::make_shared<application>(application{
      .clipboardText = [] {
        auto p = std::make_unique<std::promise<std::string>>();
        auto f = p->get_future();
        postToMain([p = p.release()] {
          GdkClipboard* cb = clipboard();
          if (!cb) {
            p->set_value("");
            delete p;
            return;
          }
          gdk_clipboard_read_text_async(cb, nullptr, readTextDone, p);
        });
        // A clipboard owner that never answers must not hang the route.
        if (!waitReady(f, std::chrono::seconds(5))) return std::string();
        return f.get();
      },
      .setClipboardText = [](const std::string& text) {
        runOnMainAndWait([t = validUTF8(text)] {
          if (GdkClipboard* cb = clipboard()) gdk_clipboard_set_text(cb, t.c_str());
        });
      },
      .openURL = [pages = launchesSpaced(launchBrowser)](const std::string& url) { pages(url); },
      .openConsole = launchesSpaced(launchBrowser),
      .quit = [] {
        runOnMainAndWait([] {
          if (theUI().app) g_application_quit(G_APPLICATION(theUI().app));
        });
      },
  });
  s.win = std::make_shared<window>(window{
      .setTitle = [](const std::string& text) {
        runOnMainAndWait([t = validUTF8(text)] {
          if (theUI().win) gtk_window_set_title(theUI().win, t.c_str());
        });
      },
      .toggleZoom = [] {
        runOnMainAndWait([] {
          GtkWindow* w = theUI().win;
          if (!w) return;
          if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
          else gtk_window_maximize(w);
        });
      },
      .show = [] {
        runOnMainAndWait([] {
          if (theUI().win) gtk_widget_set_visible(GTK_WIDGET(theUI().win), TRUE);
        });
      },
      .focus = [] {
        runOnMainAndWait([] {
          // Raises, de-iconifies and asks for the keyboard focus.
          if (theUI().win) gtk_window_present(theUI().win);
        });
      },
      .evaluate = [](const std::string& script) {
        runOnMainAndWait([script] {
          auto& h = held();
          if (h.loaded) evaluateNow(script);
          else h.scripts.push_back(script);
        });
      },
      .setFront = [&s](int frame, const std::string& name) {
        runOnMainAndWait([frame, name = validUTF8(name), origin = validUTF8(s.cfg.console)] {
          frontSession(frame, name, origin);
        });
      },
  });
  s.notes = std::make_shared<notifier>(notifier{
      .send = [](const std::string& id, const std::string& title, const std::string& body, const std::string& tab) {
        runOnMainAndWait([id = validUTF8(id), title = validUTF8(title), body = notificationBody(validUTF8(body)),
                          tab = validUTF8(tab)] {
          // The notification service refuses an empty identifier or title.
          if (!theUI().app || id.empty() || title.empty()) return;
          GNotification* n = g_notification_new(title.c_str());
          if (!body.empty()) g_notification_set_body(n, body.c_str());
          setNotificationClick(n, tab);
          g_application_send_notification(G_APPLICATION(theUI().app), id.c_str(), n);
          g_object_unref(n);
        });
      },
  });
}

}  // namespace lunvo::desktop
