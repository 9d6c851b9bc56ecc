#include "core/webdownloads.hpp"

#include <boost/url.hpp>
#include <optional>

namespace lunvo {

namespace urls = boost::urls;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// scheme://host:port with the scheme's default port written out; none for
// anything but http and https.
std::optional<std::string> originOf(std::string_view uri) {
  auto u = urls::parse_uri(uri);
  if (!u || !u->has_authority()) return std::nullopt;
  std::string scheme = lower(u->scheme());
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string port = u->has_port() && !u->port().empty() ? std::string(u->port()) : scheme == "https" ? "443" : "80";
  return scheme + "://" + lower(u->encoded_host().decode()) + ":" + port;
}

}  // namespace

bool downloadAllowed(std::string_view console, std::string_view uri) {
  if (uri.size() > 5 && lower(uri.substr(0, 5)) == "blob:") uri.remove_prefix(5);
  auto want = originOf(console), got = originOf(uri);
  return want && got && *want == *got;
}

note savedNote(std::string_view name) { return {"Downloaded", std::string(name) + " is in your Downloads folder."}; }
note failedNote(std::string_view name) { return {"Download failed", std::string(name) + " couldn't be saved."}; }

}  // namespace lunvo
