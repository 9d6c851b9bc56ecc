// The system clipboard's text, read and set on the main thread for a caller on
// any thread.
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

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

void readTextDone(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::promise<std::string>> p(static_cast<std::promise<std::string>*>(data));
  char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
  p->set_value(text ? text : "");
  g_free(text);
}

GdkClipboard* clipboard() {
  GdkDisplay* d = gdk_display_get_default();
  return d ? gdk_display_get_clipboard(d) : nullptr;
}

}  // namespace

std::string clipboardText() {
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
}

void setClipboardText(const std::string& text) {
  runOnMainAndWait([t = validUTF8(text)] {
    if (GdkClipboard* cb = clipboard()) gdk_clipboard_set_text(cb, t.c_str());
  });
}

}  // namespace lunvo::desktop
