#pragma once
// Background tasks of the desktop layer: a few worker threads, started on demand
// and kept while there is work, instead of a new thread for every request.
#include <chrono>
#include <functional>
#include <string>

#include "core/shell.hpp"

namespace lunvo::desktop {

// Runs fn on a worker thread; when every worker is busy it waits its turn.
void onWorker(std::function<void()> fn);

// A launch link delivered by the desktop: checked and queued on a worker, and
// once queued the page is told to collect it at once instead of at its next poll.
void deliverLink(shell& s, std::string link);

// Waits until every link given to deliverLink has been queued (or refused); false
// when that took longer than `limit`.
bool waitForLinks(std::chrono::milliseconds limit);

// The script that makes the page poll /api/opens now.
inline constexpr const char* pollNowScript = "pollOpens()";

}  // namespace lunvo::desktop
