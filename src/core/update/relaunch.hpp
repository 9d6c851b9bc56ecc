#pragma once
// The restart command: wait for the old process, then start the bundle once.
#include <chrono>
#include <string>
#include <string_view>

#include "core/update/update.hpp"  // exitWait

namespace lunvo {

// text inside double quotes for /bin/sh: \ before each ", \, $ and `.
std::string shellQuote(std::string_view text);

// Shell text that waits until process pid has exited, checking every 0.1 s, at
// most `wait`; ends in "; ".
std::string waitForExit(long pid, std::chrono::milliseconds wait);

// The command the detached shell runs: wait (checking every 0.1 s, at most `wait`)
// until process `pid` has exited, then `exec opener "<bundle>"`.
std::string openCommand(std::string_view opener, std::string_view bundle, long pid,
                        std::chrono::milliseconds wait = exitWait);

// This platform's restart command for a bundle once process pid has exited: on
// macOS /usr/bin/open with the bundle, elsewhere the bundle's own executable
// Contents/MacOS/<exeName>.
std::string relaunchCommand(std::string_view bundle, std::string_view exeName, long pid,
                            std::chrono::milliseconds wait = exitWait);

}  // namespace lunvo
