// Installation of a release: lock, download, mount, copy, verify, flush, swap.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "core/update/folders.hpp"
#include "core/update/install.hpp"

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
result<std::string> makeUpdateDir() {
  const std::string base = tempBase();
  std::random_device rd;
  std::mt19937_64 gen((std::uint64_t(rd()) << 32) ^ rd());
  for (int tries = 0; tries < 100; ++tries) {
    std::string path = base + "/lunvo-remote-update" + std::to_string(gen() % 10000000000ULL);
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return fail(step::updateFolder, systemText("mkdir", path, errno));
  }
  return fail(step::updateFolder, "mkdir " + base + ": no free name for the update folder");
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
#elif defined(__APPLE__) && defined(RENAME_SWAP)
        return ::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0 ? 0 : errno;
#else
        (void)a; (void)b;
        return ENOSYS;
#endif
      },
      .flush = [](const std::string& path) {
        // O_NONBLOCK: a special file put there in the meantime must not block the open.
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno;
        int rc = 0;
#ifdef __APPLE__
        // fsync leaves the data in the drive's cache on macOS; F_FULLFSYNC does not.
        if (::fcntl(fd, F_FULLFSYNC) != 0 && ::fsync(fd) != 0) rc = errno;
#else
        if (::fsync(fd) != 0) rc = errno;
#endif
        ::close(fd);
        return rc;
      },
  };
}

result<> download(const release& r, const std::string& path, const client& c) {
  result<streamed> got = fetchToFile(c, r.URL, path, imageLimit, imageDeadline(c, r.Size));
  if (!got) return got.error();
  // Size first, then the digest, byte for byte: a digest in capitals does not match.
  if (got->count != r.Size || got->sha256 != r.SHA256) return fail(step::download, "the download didn't match the release");
  return {};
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

std::string teamRequirement(std::string_view team) {
  return "anchor apple generic and certificate leaf[subject.OU] = \"" + std::string(team) + "\"";
}

result<> verify(const std::string& bundle, const std::string& team, std::chrono::milliseconds limit) {
  toolRun sig = runTool("codesign", {"--verify", "--deep", "--strict", bundle}, true, limit);
  if (!sig.ok) return sig.as(step::signature, "signature");
  const failure notOurs = fail(step::signer, "not signed by Irvane");
  // A team identifier is letters and digits; anything else cannot stand in the requirement.
  bool plain = !team.empty();
  for (char c : team) plain = plain && std::isalnum(static_cast<unsigned char>(c));
  if (!plain) return notOurs;
  toolRun who = runTool("codesign", {"-dv", "--verbose=2", bundle}, true, limit);  // exit code ignored
  if (who.killed) return who.as(step::signer, "signer");
  if (!signedByTeam(who.output, team)) return notOurs;
  // "-R=" with the text: the leading "=" tells codesign that a requirement text follows.
  toolRun req = runTool("codesign", {"--verify", "--deep", "--strict", "-R=" + teamRequirement(team), bundle}, true, limit);
  if (req.killed) return req.as(step::signer, "signer");
  if (!req.ok) return notOurs;
  toolRun gate = runTool("spctl", {"--assess", "--type", "execute", bundle}, true, limit);
  if (!gate.ok) return gate.as(step::notarisation, "not notarised");
  return {};
}

result<> swapIn(const std::string& staging, const std::string& running, const swapOps& ops) {
  const std::string old = oldPathFor(running);
  removeAll(old);
  // Where the system can exchange two paths in one step, the running bundle's
  // path never stands empty: afterwards staging holds the old bundle.
  std::string aside = staging;
  if (ops.exchange(staging, running) != 0) {
    // Not offered here (or refused): the two renames, with the move back.
    if (int e = ops.rename(running, old)) {
      removeAll(staging);
      return fail(step::swap, "rename " + running + " " + old + ": " + std::strerror(e));
    }
    if (int e = ops.rename(staging, running)) {
      ops.rename(old, running);  // outcome ignored: nothing more can be done here
      return fail(step::swap, "rename " + staging + " " + running + ": " + std::strerror(e));
    }
    aside = old;
  }
  // The new entry must be on disk before the old bundle goes: after a power cut the
  // path then holds one whole bundle or the other. If it cannot be flushed, the old
  // bundle stays aside (the next installation removes it first).
  const std::string parent = dirOf(running);
  if (int e = ops.flush(parent)) return fail(step::flush, "flush: " + parent + ": " + std::strerror(e));
  removeAll(aside);
  return {};
}

result<> install(const release& r, const std::string& running, const installer& in) {
  // One installation per folder at a time: every bundle in it shares the staging name.
  const std::string folder = dirOf(running);
  folderLock lock(folder);
  if (lock.busy) return fail(step::lock, "another installation is under way in " + folder + "; skipping this round");
  if (lock.fail) return *lock.fail;

  // Before anything is downloaded: a failure that would only show at the copy must
  // not cost a 200 MiB download every hour.
  const std::string staging = stagingPathFor(running);
  std::error_code ec;
  fs::remove_all(staging, ec);  // a link there is removed, not followed
  if (ec) return fail(step::staging, "staging: cannot remove the leftover " + staging + ": " + ec.message());
  if (result<> f = checkWritable(folder); !f) return f;

  result<std::string> made = makeUpdateDir();
  if (!made) return made.error();
  const std::string dir = *made;
  folderLock held(dir);  // tells the start-up clean-up of other instances that this folder is in use
  const std::string image = dir + "/update.dmg";
  const std::string mnt = dir + "/mnt";
  bool mounted = false;
  // Every way out: unmount first (outcome ignored), then remove the update folder.
  struct cleanup {
    const std::string& dir;
    const std::string& mnt;
    const bool& mounted;
    std::chrono::milliseconds limit;
    ~cleanup() {
      if (mounted) runTool("hdiutil", {"detach", "-force", mnt}, false, limit);
      removeAll(dir);
    }
  } done{dir, mnt, mounted, in.tools};

  if (result<> f = download(r, image, in.http); !f) return f;

  toolRun mount = runTool("hdiutil", {"attach", "-nobrowse", "-readonly", "-noautoopen", "-mountpoint", mnt, image},
                          true, in.tools);
  if (!mount.ok) {
    mounted = mount.killed;  // killed half way: the image may be attached
    return mount.as(step::mount, "mount");
  }
  mounted = true;

  // Anything at the staging path now was put there during this installation.
  if (result<> f = makeStaging(staging); !f) return f;
  toolRun copy = runTool("ditto", {mnt + "/Lunvo Remote.app", staging}, true, in.tools);
  if (!copy.ok) {
    removeAll(staging);
    return copy.as(step::copy, "copy");
  }

  result<> f = verify(staging, in.team, in.tools);
  if (f) f = flushTree(staging, in.fs);
  if (!f) {
    removeAll(staging);
    return f;
  }
  return swapIn(staging, running, in.fs);
}

}  // namespace lunvo
