#pragma once
// The installation of a release: download, mount, copy, verify, flush, swap.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/update/client.hpp"
#include "core/result.hpp"
#include "core/update/package.hpp"
#include "core/update/release.hpp"
#include "core/update/tools.hpp"

namespace lunvo {

// The file-system calls of the swap, replaceable so tests can make one fail or
// watch their order. Each returns 0 or an errno value.
struct swapOps {
  std::function<int(const std::string& from, const std::string& to)> rename;
  // Exchanges two paths in one step (renameat2 RENAME_EXCHANGE on Linux, renamex_np
  // RENAME_SWAP on macOS); ENOSYS/EINVAL/EOPNOTSUPP when not offered.
  std::function<int(const std::string& a, const std::string& b)> exchange;
  // Writes one file or folder (not a symbolic link) through to the disk.
  std::function<int(const std::string& path)> flush;
};
swapOps systemSwapOps();

// What an installation uses from outside. The app uses a client that asks the
// desktop for proxies, the build's team identifier, toolLimit and systemSwapOps().
struct installer {
  client http;
  std::string team;
  swapOps fs = systemSwapOps();
  std::chrono::milliseconds tools = toolLimit;  // the time limit of each tool run
  // Whether the package manager installed the running app (then no bundle is installed).
  std::function<bool()> packaged = installedByPackage;
};

// Fetches the release's image into path; checks its size, then its SHA-256.
result<> download(const release& r, const std::string& path, const client& c = {});

// Checks the bundle's code signature, signing team and notarisation, in that order.
// The team is checked twice: in `codesign -dv`'s text, and by the designated
// requirement teamRequirement(team), which codesign evaluates against the signing
// certificate itself (the text alone repeats names the bundle chooses).
result<> verify(const std::string& bundle, const std::string& team, std::chrono::milliseconds limit = toolLimit);

// anchor apple generic and certificate leaf[subject.OU] = "<team>"
std::string teamRequirement(std::string_view team);

// True when `codesign -dv` output has a line that is exactly "TeamIdentifier=<team>".
bool signedByTeam(std::string_view codesignOutput, std::string_view team);

// Puts staging in place of running, keeping running at running+".old" until the
// new one stands and putting it back if that fails. The old bundle is removed only
// once the folder holding both has been flushed.
result<> swapIn(const std::string& staging, const std::string& running, const swapOps& fs);

// Under the lock of the bundle's folder: removes a leftover staging bundle, checks
// that the folder is writable, then downloads, mounts, copies into a staging folder
// made exclusively, verifies, flushes and swaps the release's bundle in place of
// the bundle at `running`. Leaves no update folder, mount, staging or old bundle
// behind on success. An installation that finds the lock taken returns at once
// with a message that it skipped this round.
result<> install(const release& r, const std::string& running, const installer& in);


// Names beside the running bundle.
std::string stagingPathFor(const std::string& running);  // ".Lunvo Remote.update.app" beside it
std::string oldPathFor(const std::string& running);      // running + ".old"

}  // namespace lunvo
