#pragma once
// Background tasks of the desktop layer: a few worker threads, started on demand
// and kept while there is work, instead of a new thread for every request.
#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "core/shell.hpp"

namespace lunvo::desktop {

// The pool and the launch links on their way through it; usable from any thread.
struct workers {
  GThreadPool* pool = nullptr;  // null when no thread could be started
  // Links handed to a worker and not yet queued: a restart waits for them.
  std::mutex m;
  std::condition_variable linksDone;
  int linksInFlight = 0;
};

// Makes the pool (once, at start-up; no thread starts before there is work).
void startWorkers(workers& w);

// Runs fn on a worker thread; when every worker is busy it waits its turn.
void onWorker(workers& w, std::function<void()> fn);

// On the main thread: runs fn on a worker once `ms` have passed without another
// call for the same `timer` (a burst of changes handled once, when it has
// settled). `timer` holds the waiting source, 0 when none; it outlives the wait.
void onWorkerWhenSettled(workers& w, guint& timer, guint ms, std::function<void()> fn);

// A launch link delivered by the desktop: checked and queued on a worker, and
// once queued the page is told to collect it at once instead of at its next poll.
void deliverLink(workers& w, shell& s, std::string link);

// Waits until every link given to deliverLink has been queued (or refused); false
// when that took longer than `limit`.
bool waitForLinks(workers& w, std::chrono::milliseconds limit);

// The script that makes the page poll /api/opens now.
inline constexpr const char* pollNowScript = "pollOpens()";

}  // namespace lunvo::desktop
