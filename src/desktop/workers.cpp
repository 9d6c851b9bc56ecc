#include "desktop/workers.hpp"

#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/links.hpp"
#include "core/log.hpp"

namespace lunvo::desktop {

namespace {

// Enough for a slow clipboard read or a large save to leave room for the page's
// polls; more would only add threads that sit idle.
constexpr int maxWorkers = 4;

void runTask(gpointer data, gpointer) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
  (*fn)();
}

GThreadPool* pool() {
  static GThreadPool* p = [] {
    GError* err = nullptr;
    GThreadPool* made = g_thread_pool_new(runTask, nullptr, maxWorkers, FALSE, &err);
    if (!made) {
      logLine(std::string("workers: ") + (err ? err->message : "cannot start"));
      g_clear_error(&err);
    }
    return made;
  }();
  return p;
}

}  // namespace

void onWorker(std::function<void()> fn) {
  auto* task = new std::function<void()>(std::move(fn));
  GError* err = nullptr;
  if (GThreadPool* p = pool(); p && g_thread_pool_push(p, task, &err)) return;
  // No pool (no thread could be started): run it here rather than lose it.
  if (err) logLine(std::string("workers: ") + err->message);
  g_clear_error(&err);
  runTask(task, nullptr);
}

namespace {

// Links handed to a worker and not yet queued: a restart waits for them.
struct inFlight {
  std::mutex m;
  std::condition_variable done;
  int count = 0;
};
inFlight& links() {
  static inFlight f;
  return f;
}

}  // namespace

void deliverLink(shell& s, std::string link) {
  {
    std::lock_guard lock(links().m);
    ++links().count;
  }
  onWorker([&s, link = std::move(link)] {
    if (open(s, link)) s.win->evaluate(pollNowScript);
    std::lock_guard lock(links().m);
    if (--links().count == 0) links().done.notify_all();
  });
}

bool waitForLinks(std::chrono::milliseconds limit) {
  std::unique_lock lock(links().m);
  return links().done.wait_for(lock, limit, [] { return links().count == 0; });
}

}  // namespace lunvo::desktop
