// The hourly release check.
#include <chrono>
#include <optional>
#include <thread>

#include "core/log.hpp"
#include "core/update/bundle.hpp"
#include "core/update/check.hpp"
#include "core/update/folders.hpp"
#include "core/update/package.hpp"
#include "core/update/update.hpp"

namespace lunvo {

result<> checkUpdate(shell& s, const installer& in) {
  {
    std::lock_guard lock(s.mu);
    if (!s.updated.empty()) return {};  // installed already; waiting for the restart
  }
  const std::string& version = s.cfg.version;
  if (version.find("dev") != std::string::npos) return {};
  if (version.find("test") != std::string::npos) return {};

  result<fetched> got = fetchSmall(in.http, s.cfg.console + "/api/mac-app/latest", releaseBodyLimit);
  if (!got) return got.error();
  result<release> decoded = decodeRelease(got->body);
  std::optional<failure> bad;
  if (!decoded) bad = got->cut ? *got->cut : decoded.error();  // the body broke off before the value closed
  if (bad || got->status != 200)
    return fail(step::releaseCheck, "release check: " + std::to_string(got->status) + " " + (bad ? bad->message : "<nil>"));
  const release& rel = *decoded;
  if (!newer(rel.Version, version)) return {};
  // The package manager replaces a packaged app (from the vendor's repository);
  // the running app notices that on disk and restarts into it.
  if (in.packaged && in.packaged())
    return fail(step::package, "version " + rel.Version + " is available; the package manager installs it");

  result<std::string> bundle = bundlePath();
  if (!bundle) return bundle.error();
  logNotice("updating " + version + " to " + rel.Version);
  if (result<> f = install(rel, *bundle, in); !f) return f;
  std::lock_guard lock(s.mu);
  s.updated = rel.Version;
  return {};
}

void updateLoop(shell& s, client http) {
  // Update folders of installations that crashed hold up to 200 MiB each.
  removeStaleUpdateFolders(tempBase());
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const installer app{.http = std::move(http), .team = s.cfg.team};
  std::optional<failure> notice;
  for (;;) {
    if (result<> f = checkUpdate(s, app); worthLogging(f, notice))
      logLine("update: " + f.error().message, f.error().at == step::package ? priority::notice : priority::error);
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

bool worthLogging(const result<>& outcome, std::optional<failure>& lastNotice) {
  if (outcome) return false;
  const failure& f = outcome.error();
  if (f.at != step::package) return true;
  if (f == lastNotice) return false;
  lastNotice = f;
  return true;
}

}  // namespace lunvo
