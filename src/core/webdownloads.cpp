/*
 * Decides whether an engine download may go ahead by comparing its origin with the console's, and
 * keeps a table of running downloads so that they can be cancelled by tab. An entry goes in
 * through trackDownload, whose id takes it out again through forgetDownload; cancelDownloads takes
 * out the entries it cancels itself. One mutex guards the table, so these calls may come from
 * different threads.
 */
#include "core/webdownloads.hpp"

#include <boost/url.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/i18n.hpp"
#include "core/text.hpp"

namespace lunvo {

namespace urls = boost::urls;

namespace {

// scheme://host:port with the scheme's default port written out; none for
// anything but http and https.
std::optional<std::string> originOf(std::string_view uri) {
  auto u = urls::parse_uri(uri);
  if (!u || !u->has_authority()) return std::nullopt;
  std::string scheme = lowerASCII(u->scheme());
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string port = u->has_port() && !u->port().empty() ? std::string(u->port()) : scheme == "https" ? "443" : "80";
  return scheme + "://" + lowerASCII(u->encoded_host().decode()) + ":" + port;
}

}  // namespace

bool downloadAllowed(std::string_view console, std::string_view uri) {
  if (uri.size() > 5 && lowerASCII(uri.substr(0, 5)) == "blob:") uri.remove_prefix(5);
  auto want = originOf(console), got = originOf(uri);
  // Two addresses without an origin would compare equal as empty optionals, so both must have one.
  return want && got && *want == *got;
}

namespace {

struct tracked {
  std::string tab;
  std::function<void()> cancel;
};

struct registry {
  std::mutex mu;
  std::map<std::uint64_t, tracked> all;
  std::uint64_t next = 0;
};

registry& downloads() {
  // Not destroyed at exit, so a thread still running then can use the table and its mutex.
  static registry& r = *new registry;
  return r;
}

}  // namespace

std::uint64_t trackDownload(std::string tab, std::function<void()> cancel) {
  auto& r = downloads();
  std::lock_guard lock(r.mu);
  // Ids start at 1, so 0 is not handed out.
  r.all.emplace(++r.next, tracked{std::move(tab), std::move(cancel)});
  return r.next;
}

void forgetDownload(std::uint64_t id) {
  auto& r = downloads();
  std::lock_guard lock(r.mu);
  r.all.erase(id);
}

int cancelDownloads(std::string_view tab) {
  std::vector<std::function<void()>> cancels;
  {
    auto& r = downloads();
    std::lock_guard lock(r.mu);
    for (auto it = r.all.begin(); it != r.all.end();) {
      if (tab.empty() || it->second.tab.empty() || it->second.tab == tab) {
        // Moved out and erased under the lock, so a second call cannot run the same cancel;
        // forgetDownload with this id then erases nothing.
        cancels.push_back(std::move(it->second.cancel));
        it = r.all.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : cancels) c();  // outside the lock: a cancel may wait for the main thread
  return int(cancels.size());
}

note savedNote(std::string_view name) { return {tr("Downloaded"), fill(tr("%s is in your Downloads folder."), {name})}; }
note failedNote(std::string_view name) { return {tr("Download failed"), fill(tr("%s couldn't be saved."), {name})}; }

}  // namespace lunvo
