// The hourly release check.
#include <chrono>
#include <thread>

#include "core/log.hpp"
#include "core/update/bundle.hpp"
#include "core/update/check.hpp"
#include "core/update/folders.hpp"
#include "core/update/update.hpp"

namespace lunvo {

failure checkUpdate(shell& s, const installer& in) {
  {
    std::lock_guard lock(s.mu);
    if (!s.updated.empty()) return {};  // installed already; waiting for the restart
  }
  const std::string& version = s.cfg.version;
  if (version.find("dev") != std::string::npos) return {};
  if (version.find("test") != std::string::npos) return {};

  fetched got = fetchSmall(in.http, s.cfg.console + "/api/mac-app/latest", releaseBodyLimit);
  if (got.fail) return got.fail;
  auto [rel, bad] = decodeRelease(got.body);
  if (bad && got.cut) bad = got.cut;  // the body broke off before the value closed
  if (bad || got.status != 200)
    return fail("release check", "release check: " + std::to_string(got.status) + " " + (bad ? bad.message : "<nil>"));
  if (!newer(rel.Version, version)) return {};

  pathResult bundle = bundlePath();
  if (bundle.fail) return bundle.fail;
  logLine("updating " + version + " to " + rel.Version);
  if (failure f = install(rel, bundle.path, in)) return f;
  std::lock_guard lock(s.mu);
  s.updated = rel.Version;
  return {};
}

void updateLoop(shell& s) {
  // Update folders of installations that crashed hold up to 200 MiB each.
  removeStaleUpdateFolders(tempBase());
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const installer app{.http = {}, .team = s.cfg.team};
  for (;;) {
    if (failure f = checkUpdate(s, app)) logLine("update: " + f.message);
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

}  // namespace lunvo
