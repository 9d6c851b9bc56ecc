#include "desktop/glib/proxy.hpp"

#include <gio/gio.h>

namespace lunvo::desktop {

result<std::vector<std::string>> desktopProxies(const std::string& url) {
  GError* err = nullptr;
  char** found = g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr, &err);
  if (!found) {
    // The request's own step is the caller's: it takes the message.
    failure f = fail(step::releaseCheck, err ? err->message : "no answer from the proxy resolver");
    g_clear_error(&err);
    return f;
  }
  std::vector<std::string> proxies;
  for (char** p = found; *p; ++p) proxies.emplace_back(*p);
  g_strfreev(found);
  return proxies;
}

}  // namespace lunvo::desktop
