#pragma once
// The HTTPS client of the update: bounded reads, overall time limits.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace lunvo {

// How requests are made. The app always uses the defaults: the system's trust store.
struct client {
  std::string caFile;         // tests only: trust this CA bundle instead
  long connectTimeout = 30;   // seconds to establish a connection (TCP and TLS)
  long lowSpeedTime = 60;     // seconds below lowSpeedLimit bytes/s before giving up
  long lowSpeedLimit = 1;
  long maxRedirects = 9;      // a chain of at most ten requests
  // The release check as a whole, from the request to the end of the body.
  std::chrono::milliseconds checkTime = std::chrono::minutes(2);
  // The image as a whole: imageBaseTime plus its size at imageFloorRate, so a
  // sender that trickles cannot hold an installation (and every later check).
  std::chrono::milliseconds imageBaseTime = std::chrono::minutes(2);
  std::int64_t imageFloorRate = 64 * 1024;  // bytes per second
  // The proxies for a request's URL, best first, as the desktop's proxy resolver
  // answers ("direct://" for none), or why it has none; asked for each address of
  // a redirect chain. Unset: libcurl's own choice from the environment.
  std::function<result<std::vector<std::string>>(const std::string& url)> proxies;
};

// The proxy libcurl is to use from a resolver's answer: the first one it speaks,
// "" for direct; nullopt when it speaks none of them. SOCKS proxies resolve the
// host themselves, as GLib's SOCKS clients have them do.
std::optional<std::string> curlProxy(const std::vector<std::string>& answer);

// The overall time limit of downloading an image of `size` bytes (at most imageLimit).
std::chrono::milliseconds imageDeadline(const client& c, std::int64_t size);

// The release check's response. Its failures are the release check's.
struct fetched {
  long status = 0;
  std::string body;                // at most the limit asked for
  std::optional<failure> cut;      // the body broke off after the response began
};

// GET url; reads at most `limit` bytes of the body and drops the connection after.
// Fails when no response arrived; past c.checkTime with "not finished within N s".
result<fetched> fetchSmall(const client& c, const std::string& url, std::size_t limit);

// GET url into the file at path, at most `limit` bytes, hashing in the same pass.
// Its failures are the download's.
struct streamed {
  std::int64_t count = 0;
  std::string sha256;  // lowercase hex of what was copied
};
// A deadline above zero ends the transfer there with "download: not finished within N s".
result<streamed> fetchToFile(const client& c, const std::string& url, const std::string& path, std::int64_t limit,
                     std::chrono::milliseconds deadline = {});

}  // namespace lunvo
