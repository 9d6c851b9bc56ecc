#pragma once
// The proxies of the update's requests: the answer the web views get too.
#include <string>
#include <vector>

#include "core/result.hpp"

namespace lunvo::desktop {

// What GLib's default proxy resolver answers for url: the desktop's proxy
// settings, or the environment's proxy variables where the desktop has none, as
// the network process of the web views asks it. Blocks; for a worker thread.
result<std::vector<std::string>> desktopProxies(const std::string& url);

}  // namespace lunvo::desktop
