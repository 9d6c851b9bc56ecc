#include "core/leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

#include "core/log.hpp"
#include "core/paths.hpp"

namespace lunvo {

namespace {

constexpr std::string_view stagingPrefix = ".lunvo-download-";
constexpr std::string_view partialSuffix = ".part";

struct notes {
  std::mutex mu;
  std::string dir;
  std::map<std::string, std::string> byPath;  // path -> its note's file name
  int next = 0;
};

notes& book() {
  static notes n;
  return n;
}

std::string baseOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Expects the caller to hold the mutex; a path without a note is left alone.
void dropNote(notes& n, const std::string& path) {
  auto it = n.byPath.find(path);
  if (it == n.byPath.end()) return;
  ::unlink((n.dir + "/" + it->second).c_str());
  n.byPath.erase(it);
}

bool isFolder(const std::string& dir) {
  struct stat st;
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void setLeftoverNotes(const std::string& dir) {
  auto& n = book();
  std::lock_guard lock(n.mu);
  n.byPath.clear();
  n.dir.clear();
  if (dir.empty()) return;
  if (makeFolders(dir) || !isFolder(dir)) {
    logError("leftovers: cannot make " + dir + "; what a crash leaves in Downloads stays there");
    return;
  }
  n.dir = dir;
}

void noteUnfinished(const std::string& path) {
  auto& n = book();
  std::lock_guard lock(n.mu);
  struct stat st;
  if (n.dir.empty() || ::lstat(path.c_str(), &st) != 0) return;
  // The process id comes first because removeLeftovers reads it back from the name, as 1234 from
  // "1234-1".
  std::string name = std::to_string(::getpid()) + "-" + std::to_string(++n.next);
  std::ostringstream text;
  text << st.st_dev << ' ' << st.st_ino << ' ' << path;
  std::string body = text.str();
  int fd = ::open((n.dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool whole = ::write(fd, body.data(), body.size()) == ssize_t(body.size());
  ::close(fd);
  // A partly written note could hold a cut-off path, so it is discarded.
  if (!whole) {
    ::unlink((n.dir + "/" + name).c_str());
    return;
  }
  // An older note for the same path goes only once the new one is complete.
  dropNote(n, path);
  n.byPath[path] = name;
}

void removeUnfinished(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);  // a link is removed, not followed
  // The note goes last, so a crash during the removal still leaves it for the next start. This
  // call takes the mutex itself, so it must not be held here.
  forgetUnfinished(path);
}

void forgetUnfinished(const std::string& path) {
  auto& n = book();
  std::lock_guard lock(n.mu);
  dropNote(n, path);
}

int removeLeftovers() {
  auto& n = book();
  std::lock_guard lock(n.mu);
  if (n.dir.empty()) return 0;
  DIR* dir = ::opendir(n.dir.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (const dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string note = n.dir + "/" + name;
    // Another instance of the app (another login of the same user) may be writing
    // its own: notes of a process that still runs stay.
    long pid = std::atol(name.c_str());
    // Signal 0 only tests for existence, and EPERM means the process exists but may not be
    // signalled.
    if (pid > 0 && pid != ::getpid() && (::kill(pid_t(pid), 0) == 0 || errno == EPERM)) continue;
    int fd = ::open(note.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    std::string body;
    if (fd >= 0) {
      char buf[4096];
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) body.assign(buf, std::size_t(got));
      ::close(fd);
    }
    ::unlink(note.c_str());
    std::istringstream in(body);
    unsigned long long dev = 0, ino = 0;
    std::string path;
    // getline keeps blanks in the path: "2049 77 /home/u/a b.part" gives device 2049, inode 77 and
    // the whole path.
    if (!(in >> dev >> ino) || !std::getline(in >> std::ws, path) || path.empty() || path[0] != '/') continue;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || st.st_dev != dev || st.st_ino != ino) continue;
    std::string base = baseOf(path);
    if (S_ISREG(st.st_mode) && base.size() > partialSuffix.size() && base.ends_with(partialSuffix)) {
      if (::unlink(path.c_str()) == 0) ++removed;
    } else if (S_ISDIR(st.st_mode) && base.starts_with(stagingPrefix)) {
      std::error_code ec;
      if (std::filesystem::remove_all(path, ec) > 0) ++removed;
    }
  }
  ::closedir(dir);
  n.byPath.clear();
  return removed;
}

}  // namespace lunvo
