#pragma once
// The self-update as the app uses it: the hourly release check that installs a
// newer release in place of the running bundle, and the restart into it. The steps
// have headers of their own beside this one.
#include <chrono>

#include "core/shell.hpp"
#include "core/update/client.hpp"

namespace lunvo {

// Records the path of the executable (argv[0], or the kernel's record when argv[0]
// names no path), the kernel's record itself, the working directory and the
// environment at start-up. Call once from main, before anything changes them.
void noteStartup(const char* argv0);

// Removes stale update folders, waits 5 seconds, then checks every hour with the
// client `http` (the app's: the desktop's proxies), logging "update: <message>" on
// failure.
[[noreturn]] void updateLoop(shell& s, client http = {});

// How long the restart waits for the old process to exit before it starts anyway.
inline constexpr std::chrono::milliseconds exitWait = std::chrono::seconds(20);

// Starts the restart command for the running bundle, which waits (at most `wait`)
// for this process to exit, and quits the app (the quit runs on the UI thread and
// this waits for it). A failure is logged as "update: <message>" and the app runs on.
void relaunch(shell& s, std::chrono::milliseconds wait = exitWait);

}  // namespace lunvo
