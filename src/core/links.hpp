#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/shell.hpp"

namespace lunvo {

// Outcome of checking a launch link: the rebuilt session link to queue, or the
// log line of a rejection, or neither when the link is dropped without a trace.
struct linkVerdict {
  std::optional<std::string> accepted;
  std::optional<std::string> logged;
};

// Checks a launch link against the console base URL (pure; used by open).
linkVerdict checkLaunchLink(std::string_view link, std::string_view console);

// Takes a launch link delivered by the desktop: queues its session link and brings
// the window forward, or logs/drops it. True when the link was queued.
bool open(shell& s, std::string_view link);

}  // namespace lunvo
