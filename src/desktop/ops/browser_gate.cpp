// The default browser is started at most once a second per caller: a page that
// asks for many windows at once (one click on a page of target=_blank links)
// starts it once, and the rest of that second's asks are dropped, not queued. The
// technician's own "Open the console" has a gate of its own, so a page asking for
// a window every half second never takes its turn.
#include "core/throttle.hpp"
#include "desktop/desktop.hpp"

namespace lunvo::desktop {

std::function<bool(const std::string&)> launchesSpaced(std::function<void(const std::string&)> open) {
  return atMostEvery(std::chrono::milliseconds(1000), std::move(open));
}

std::function<bool(const std::string&)> browserGate() {
  return launchesSpaced([](const std::string& url) {
    postToMain([url] { g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr); });
  });
}

}  // namespace lunvo::desktop
