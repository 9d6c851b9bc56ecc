#include "desktop/glib/workers.hpp"

#include <memory>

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

}  // namespace

void startWorkers(workers& w) {
  GError* err = nullptr;
  w.pool = g_thread_pool_new(runTask, nullptr, maxWorkers, FALSE, &err);
  if (!w.pool) {
    logError(std::string("workers: ") + (err ? err->message : "cannot start"));
    g_clear_error(&err);
  }
}

void onWorker(workers& w, std::function<void()> fn) {
  auto* task = new std::function<void()>(std::move(fn));
  GError* err = nullptr;
  if (w.pool && g_thread_pool_push(w.pool, task, &err)) return;
  // No pool (no thread could be started): run it here rather than lose it.
  if (err) logError(std::string("workers: ") + err->message);
  g_clear_error(&err);
  runTask(task, nullptr);
}

void onWorkerWhenSettled(workers& w, guint& timer, guint ms, std::function<void()> fn) {
  struct waiting {
    workers& w;
    guint& timer;
    std::function<void()> fn;
  };
  if (timer) g_source_remove(timer);
  timer = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, +[](gpointer data) -> gboolean {
    auto* t = static_cast<waiting*>(data);
    t->timer = 0;
    onWorker(t->w, std::move(t->fn));
    return G_SOURCE_REMOVE;
  }, new waiting{w, timer, std::move(fn)}, +[](gpointer data) { delete static_cast<waiting*>(data); });
}

void deliverLink(workers& w, shell& s, std::string link) {
  {
    std::lock_guard lock(w.m);
    ++w.linksInFlight;
  }
  onWorker(w, [&w, &s, link = std::move(link)] {
    if (open(s, link)) s.win->evaluate(pollNowScript);
    std::lock_guard lock(w.m);
    if (--w.linksInFlight == 0) w.linksDone.notify_all();
  });
}

bool waitForLinks(workers& w, std::chrono::milliseconds limit) {
  std::unique_lock lock(w.m);
  return w.linksDone.wait_for(lock, limit, [&w] { return w.linksInFlight == 0; });
}

}  // namespace lunvo::desktop
