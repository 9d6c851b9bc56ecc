#pragma once
// How many network requests (http and https) session pages may send. Each page
// (told apart by the page that asks, its Referer) has a bucket of 200 requests that
// refills at 50 a second, and all of them together one of 400 at 100 a second; a
// request finding either bucket empty is cancelled before it reaches the network. A page flooding requests then
// jams neither the shared network process nor the loading of new session pages,
// and costs the other pages nothing while it floods under one address. (A page can
// change the Referer it sends; then only the shared bucket holds it back.)
// Header-only: the web process's extension uses it too. Not thread-safe.
#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace lunvo {

struct requestBudget {
  using clock = std::chrono::steady_clock;
  static constexpr double burst = 200, rate = 50, allBurst = 400, allRate = 100;
  static constexpr std::size_t keyLimit = 256, pages = 512;

  struct bucket {
    double tokens = burst;
    clock::time_point at{};
    bool dropping = false;
  };
  std::map<std::string, bucket> buckets;
  bucket all{allBurst, {}, false};

  // Which limit began cutting with this request (for one log line a flood), if any.
  enum class began { none, page, all };

  // Whether a request from `page` (its Referer, "" when it sends none) may go.
  bool allow(std::string_view page, clock::time_point now, began& told) {
    told = began::none;
    std::string key(page.substr(0, keyLimit));
    auto it = buckets.find(key);
    if (it == buckets.end()) {
      // Pages whose buckets are full again forget them, so that many pages (or
      // a page that keeps changing its address) cannot grow the table for ever.
      if (buckets.size() >= pages)
        for (auto b = buckets.begin(); b != buckets.end();) b = refill(b->second, now) >= burst ? buckets.erase(b) : std::next(b);
      it = buckets.emplace(key, bucket{burst, now, false}).first;
    }
    bucket& b = it->second;
    if (refill(b, now) >= burst) b.dropping = false;
    if (refill(all, now, allBurst, allRate) >= allBurst) all.dropping = false;
    bucket* empty = b.tokens < 1 ? &b : all.tokens < 1 ? &all : nullptr;
    if (!empty) {
      b.tokens -= 1;
      all.tokens -= 1;
      return true;
    }
    if (!empty->dropping) told = empty == &all ? began::all : began::page;
    empty->dropping = true;
    return false;
  }

 private:
  static double refill(bucket& b, clock::time_point now, double most = burst, double perSecond = rate) {
    if (b.at == clock::time_point{}) b.at = now;
    double seconds = std::chrono::duration<double>(now - b.at).count();
    if (seconds > 0) {
      b.tokens = std::min(most, b.tokens + seconds * perSecond);
      b.at = now;
    }
    return b.tokens;
  }
};

// Requests that count: those that go out to the network (http and https), unless
// the app's own page asks for them (a session page's first load). data: and blob:
// loads, such as the pictures a remote screen decodes many times a second, and the
// app's own scheme stay inside the engine and never count.
inline bool budgeted(std::string_view uri, std::string_view referer, std::string_view appOrigin) {
  bool network = uri.starts_with("http://") || uri.starts_with("https://");
  bool fromApp = referer.starts_with(appOrigin) && (referer.size() == appOrigin.size() || referer[appOrigin.size()] == '/');
  return network && !fromApp;
}

}  // namespace lunvo
