// Installation of a release: download, mount, copy, verify, swap.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "core/update/update.hpp"

namespace lunvo {

namespace fs = std::filesystem;

namespace {

void removeAll(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);  // errors are ignored: what is left is removed next time
}

std::string systemText(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}

// A new folder "lunvo-remote-update<random number>" in the temporary folder, 0700.
std::string makeUpdateDir(std::string& dir) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  std::random_device rd;
  std::mt19937_64 gen((std::uint64_t(rd()) << 32) ^ rd());
  for (int tries = 0; tries < 100; ++tries) {
    std::string path = base + "/lunvo-remote-update" + std::to_string(gen() % 10000000000ULL);
    if (::mkdir(path.c_str(), 0700) == 0) {
      dir = path;
      return "";
    }
    if (errno != EEXIST) return systemText("mkdir", path, errno);
  }
  return "mkdir " + base + ": no free name for the update folder";
}

std::string dirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string stagingPathFor(const std::string& running) { return dirOf(running) + "/.Lunvo Remote.update.app"; }

std::string oldPathFor(const std::string& running) { return running + ".old"; }

swapOps systemSwapOps() {
  return {
      .rename = [](const std::string& from, const std::string& to) {
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
      },
      .exchange = [](const std::string& a, const std::string& b) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
        return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
#else
        (void)a; (void)b;
        return ENOSYS;
#endif
      },
  };
}

std::string download(const release& r, const std::string& path, const client& c) {
  streamed got = fetchToFile(c, r.URL, path, imageLimit);
  if (!got.err.empty()) return got.err;
  // Size first, then the digest, byte for byte: a digest in capitals does not match.
  if (got.count != r.Size || got.sha256 != r.SHA256) return "the download didn't match the release";
  return "";
}

bool signedByTeam(std::string_view out, std::string_view team) {
  // Only a whole line counts: an identifier or a certificate name that merely
  // contains "TeamIdentifier=<team>" belongs to someone else's bundle.
  std::string want = "TeamIdentifier=" + std::string(team);
  while (!out.empty()) {
    auto nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    if (line == want) return true;
    if (nl == std::string_view::npos) break;
    out.remove_prefix(nl + 1);
  }
  return false;
}

std::string verify(const std::string& bundle, const std::string& team) {
  toolRun sig = runTool("codesign", {"--verify", "--deep", "--strict", bundle});
  if (!sig.err.empty()) return "signature: " + sig.err + " " + sig.output;
  toolRun who = runTool("codesign", {"-dv", "--verbose=2", bundle});  // exit code ignored
  if (team.empty() || !signedByTeam(who.output, team)) return "not signed by Irvane";
  toolRun gate = runTool("spctl", {"--assess", "--type", "execute", bundle});
  if (!gate.err.empty()) return "not notarised: " + gate.err + " " + gate.output;
  return "";
}

std::string swapIn(const std::string& staging, const std::string& running, const swapOps& ops) {
  const std::string old = oldPathFor(running);
  removeAll(old);
  // Where the system can exchange two paths in one step, the running bundle's
  // path never stands empty: afterwards staging holds the old bundle.
  int ex = ops.exchange(staging, running);
  if (ex == 0) {
    removeAll(staging);
    return "";
  }
  // Not offered here (or refused): the two renames, with the move back.
  if (int e = ops.rename(running, old)) {
    removeAll(staging);
    return "rename " + running + " " + old + ": " + std::strerror(e);
  }
  if (int e = ops.rename(staging, running)) {
    ops.rename(old, running);  // outcome ignored: nothing more can be done here
    return "rename " + staging + " " + running + ": " + std::strerror(e);
  }
  removeAll(old);
  return "";
}

std::string install(const release& r, const std::string& running, const installer& in) {
  std::string dir;
  if (std::string err = makeUpdateDir(dir); !err.empty()) return err;
  const std::string image = dir + "/update.dmg";
  const std::string mnt = dir + "/mnt";
  bool mounted = false;
  // Every way out: unmount first (outcome ignored), then remove the update folder.
  struct cleanup {
    const std::string& dir;
    const std::string& mnt;
    const bool& mounted;
    ~cleanup() {
      if (mounted) runTool("hdiutil", {"detach", "-force", mnt}, false);
      removeAll(dir);
    }
  } done{dir, mnt, mounted};

  if (std::string err = download(r, image, in.http); !err.empty()) return err;

  toolRun mount = runTool("hdiutil", {"attach", "-nobrowse", "-readonly", "-noautoopen", "-mountpoint", mnt, image});
  if (!mount.err.empty()) return "mount: " + mount.err + " " + mount.output;
  mounted = true;

  const std::string staging = stagingPathFor(running);
  removeAll(staging);
  toolRun copy = runTool("ditto", {mnt + "/Lunvo Remote.app", staging});
  if (!copy.err.empty()) return "copy: " + copy.err + " " + copy.output;

  if (std::string err = verify(staging, in.team); !err.empty()) {
    removeAll(staging);
    return err;
  }
  return swapIn(staging, running, in.fs);
}

}  // namespace lunvo
