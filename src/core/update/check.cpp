// The hourly release check.
#include <chrono>
#include <thread>

#include "core/log.hpp"
#include "core/update/bundle.hpp"
#include "core/update/check.hpp"
#include "core/update/folders.hpp"
#include "core/update/package.hpp"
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
  // The package manager replaces a packaged app (from the vendor's repository);
  // the running app notices that on disk and restarts into it.
  if (in.packaged && in.packaged())
    return fail("package", "version " + rel.Version + " is available; the package manager installs it");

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
  failure notice;
  for (;;) {
    if (failure f = checkUpdate(s, app); worthLogging(f, notice)) logLine("update: " + f.message);
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

bool worthLogging(const failure& f, failure& lastNotice) {
  if (f.step != "package") return bool(f);
  if (f == lastNotice) return false;
  lastNotice = f;
  return true;
}

}  // namespace lunvo
