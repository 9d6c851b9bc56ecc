#include "desktop/glib/mainthread.hpp"

#include <glib.h>

#include <future>
#include <memory>
#include <thread>

namespace lunvo::desktop {

namespace {

gboolean runQueued(gpointer data) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
  (*fn)();
  return G_SOURCE_REMOVE;
}

}  // namespace

void markMainThread() { g_main_context_acquire(g_main_context_default()); }
bool onMainThread() { return g_main_context_is_owner(g_main_context_default()); }

void postToMain(std::function<void()> fn) {
  // Always queued: g_main_context_invoke would run fn on the calling thread
  // whenever the main context happens to be free.
  g_idle_add_full(G_PRIORITY_DEFAULT, runQueued, new std::function<void()>(std::move(fn)), nullptr);
}

void runOnMainAndWait(std::function<void()> fn) {
  if (onMainThread()) {
    fn();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  postToMain([fn = std::move(fn), done] {
    fn();
    done->set_value();
  });
  // No limit: once the application has quit, callers are abandoned with the process.
  f.wait();
}

}  // namespace lunvo::desktop
