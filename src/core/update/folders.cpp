// The folders of an installation: the lock of the bundle's folder, the writability
// check, the staging folder made exclusively, flushing a tree to disk, and the
// start-up removal of update folders that crashed installations left behind.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "core/update/folders.hpp"

namespace lunvo {

namespace fs = std::filesystem;

folderLock::folderLock(const std::string& dir) {
  // The folder itself is locked, not a file in it: nothing is left behind, and
  // every bundle in the folder shares the one staging name that the lock guards.
  fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    fail = lunvo::fail(step::folder, "folder: cannot open " + dir + ": " + std::strerror(errno));
    return;
  }
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc == 0) return;
  if (errno == EWOULDBLOCK) busy = true;
  else fail = lunvo::fail(step::folder, "folder: cannot lock " + dir + ": " + std::strerror(errno));
  ::close(fd);
  fd = -1;
}

folderLock::~folderLock() {
  if (fd >= 0) ::close(fd);  // closing releases the lock
}

result<> checkWritable(const std::string& dir) {
  std::string probe = dir + "/.lunvo-remote-write-check-XXXXXX";
  int fd = ::mkstemp(probe.data());
  if (fd < 0) return fail(step::folder, "folder: cannot write to " + dir + ": " + std::strerror(errno));
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

result<> makeStaging(const std::string& path) {
  // mkdir neither follows a link at the path nor reuses what stands there.
  if (::mkdir(path.c_str(), 0755) != 0) return fail(step::staging, "staging: cannot create " + path + ": " + std::strerror(errno));
  return {};
}

result<> flushTree(const std::string& root, const swapOps& ops) {
  std::error_code ec;
  auto flushOne = [&](const fs::path& p) -> result<> {
    if (int e = ops.flush(p.string())) return fail(step::flush, "flush: " + p.string() + ": " + std::strerror(e));
    return {};
  };
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_regular_file(st) && !fs::is_directory(st)) continue;  // links and the like
    if (result<> f = flushOne(it->path()); !f) return f;
  }
  if (ec) return fail(step::flush, "flush: " + root + ": " + ec.message());
  return flushOne(root);
}

std::string tempBase() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

std::vector<std::string> removeStaleUpdateFolders(const std::string& base, std::chrono::seconds minAge,
                                                  std::chrono::milliseconds limit) {
  std::vector<std::string> removed;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("lunvo-remote-update")) continue;
    const std::string path = entry.path().string();
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;  // not a folder, or a link
    struct stat st {};
    bool stale = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
                 std::time(nullptr) - st.st_mtime >= minAge.count() &&
                 ::flock(fd, LOCK_EX | LOCK_NB) == 0;  // a running installation holds its folder locked
    if (stale) {
      std::error_code gone;
      if (fs::exists(path + "/mnt", gone)) runTool("hdiutil", {"detach", "-force", path + "/mnt"}, false, limit);
      fs::remove_all(path, gone);
      if (!gone) removed.push_back(path);
    }
    ::close(fd);
  }
  return removed;
}

}  // namespace lunvo
