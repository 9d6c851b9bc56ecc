#pragma once
#include <chrono>
#include <functional>
#include <string>

namespace lunvo {

using clockNow = std::function<std::chrono::steady_clock::time_point()>;
using textAction = std::function<void(const std::string&)>;

// `fn` wrapped so that it runs at most once per `gap`: calls that come sooner
// after the last one that ran are dropped, not queued, and answer false. Safe
// from any thread.
std::function<bool(const std::string&)> atMostEvery(std::chrono::milliseconds gap, textAction fn,
                                                    clockNow now = std::chrono::steady_clock::now);

}  // namespace lunvo
