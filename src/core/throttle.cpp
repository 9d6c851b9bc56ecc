/*
 * Wraps an action in a time gate; copies of the wrapper share one state.
 */
#include "core/throttle.hpp"

#include <memory>
#include <mutex>

namespace lunvo {

std::function<bool(const std::string&)> atMostEvery(std::chrono::milliseconds gap, textAction fn, clockNow now) {
  struct state {
    std::mutex mu;
    bool ran = false;
    std::chrono::steady_clock::time_point last;
  };
  auto st = std::make_shared<state>();
  return [=](const std::string& text) {
    {
      std::lock_guard lock(st->mu);
      auto t = now();
      if (st->ran && t - st->last < gap) return false;
      st->ran = true;
      st->last = t;
    }
    // Called after the lock is released, so fn may call the wrapper again without deadlock.
    fn(text);
    return true;
  };
}

}  // namespace lunvo
