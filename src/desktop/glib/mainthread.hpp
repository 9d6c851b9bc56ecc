#pragma once
// Main-thread hand-off, on GLib alone: the main thread is the one that runs the
// default main context.
#include <functional>

namespace lunvo::desktop {

// Makes the calling thread the main thread: it takes the default main context
// (once, at start-up, before any other thread could take it).
void markMainThread();
bool onMainThread();
// Runs fn on the main thread and blocks until it has run (runs it at once when
// already on the main thread).
void runOnMainAndWait(std::function<void()> fn);
// Queues fn for the main thread and returns without waiting; it runs there on a
// later turn of the main loop, also when called from the main thread.
void postToMain(std::function<void()> fn);

}  // namespace lunvo::desktop
