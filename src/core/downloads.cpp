#include "core/downloads.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "core/paths.hpp"

namespace lunvo {

std::string saveError(std::string_view step, std::string_view path, std::string reason) {
  std::string msg(step);
  msg += ' ';
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      msg += esc;
    } else {
      msg += char(c);
    }
  }
  if (!reason.empty()) reason[0] = char(std::tolower(static_cast<unsigned char>(reason[0])));
  return msg + ": " + reason;
}

static std::string sysError(std::string_view step, std::string_view path, int err) {
  return saveError(step, path, std::strerror(err));
}

std::string copyBody(const bodyStream& body, int fd) {
  if (!body) return {};
  // 64 KiB a write is few calls for any save, and small enough that a save of a few
  // bytes (a fuzzing run's) costs no fresh memory mapping under AddressSanitizer.
  constexpr std::size_t size = 1 << 16;
  std::unique_ptr<char[]> buf(new char[size]);  // left uninitialised: every byte used was read first
  while (true) {
    chunk c = body(buf.get(), size);
    if (!c.err.empty()) return c.err;
    if (c.n == 0) return {};
    for (std::size_t off = 0; off < c.n;) {
      ssize_t w = ::write(fd, buf.get() + off, c.n - off);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::strerror(errno);
      off += std::size_t(w);
    }
  }
}

// Opens the download folder, creating that one folder (never its parents) when it
// is missing, as browsers do; -1 with the reason in err when it cannot be had.
static int openFolder(const std::string& dir, std::string& err) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0 && errno == ENOENT) {
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
      err = sysError("mkdir", dir, errno);
      return -1;
    }
    dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (dfd < 0) err = sysError("open", dir, errno);
  return dfd;
}

// The numbers n for which "stem (n)ext" is in the folder, from one pass over it.
static std::set<int> takenNumbers(int dfd, const std::string& stem, const std::string& ext, std::size_t limit) {
  std::set<int> taken;
  int fd = ::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!d) {
    if (fd >= 0) ::close(fd);
    return taken;  // no shortcut: every number is then tried in turn
  }
  const std::string tail = ")" + ext;
  while (const dirent* e = ::readdir(d)) {
    std::string_view entry = e->d_name;
    if (!entry.ends_with(tail)) continue;
    std::size_t close = entry.size() - tail.size();
    std::size_t open = entry.rfind(" (", close);
    if (open == std::string_view::npos) continue;
    std::string_view digits = entry.substr(open + 2, close - open - 2);
    int n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc() && end == digits.data() + digits.size() && n > 0 && numberedName(stem, n, ext, limit) == entry)
      taken.insert(n);
  }
  ::closedir(d);
  return taken;
}

reserved reserveDownload(std::string_view requested, const std::string& folder) {
  std::string dir;
  if (!folder.empty()) {
    dir = cleanPath(folder);
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {"", -1, "$HOME is not defined"};
    dir = cleanPath(std::string(home) + "/Downloads");
  }

  std::string err;
  int dfd = openFolder(dir, err);
  if (dfd < 0) return {"", -1, err};
  long max = ::fpathconf(dfd, _PC_NAME_MAX);
  std::size_t limit = max > 0 ? std::size_t(max) : nameLimit;
  std::string name = cleanName(requested, limit);
  auto [stem, ext] = splitExt(name);

  // Exclusive creation refuses anything that exists, a symbolic link (even a
  // dangling one) included, so a name chosen by two saves at once, or a link
  // planted under it, can never be written through.
  auto create = [dfd](const std::string& n) {
    return ::openat(dfd, n.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  };
  std::string candidate = name;
  int fd = create(candidate);
  int fail = fd < 0 ? errno : 0;
  if (fail == EEXIST) {
    // One pass over the folder finds the numbers in use: thousands of files of one
    // name cost one read of the folder, not one query each.
    std::set<int> taken = takenNumbers(dfd, stem, ext, limit);
    for (int n = 1; fail == EEXIST; ++n) {
      if (!taken.count(n)) {
        candidate = numberedName(stem, n, ext, limit);
        fd = create(candidate);
        fail = fd < 0 ? errno : 0;  // EEXIST again: made since the pass, so on to the next
      }
      if (n == INT32_MAX) break;
    }
  }
  ::close(dfd);
  if (fd < 0) {
    if (fail == EEXIST) return {"", -1, saveError("open", dir + "/" + name, "no free name")};
    return {"", -1, sysError("open", dir + "/" + candidate, fail)};
  }
  return {dir + "/" + candidate, fd, ""};
}

saved saveDownload(std::string_view requested, const bodyStream& body, const std::string& folder) {
  reserved r = reserveDownload(requested, folder);
  if (r.fd < 0) return {"", r.err};
  std::string err = copyBody(body, r.fd);
  if (!err.empty()) {
    ::close(r.fd);
    ::unlink(r.path.c_str());
    return {"", saveError("write", r.path, err)};
  }
  if (::close(r.fd) != 0) return {r.path, sysError("close", r.path, errno)};
  return {r.path, ""};
}

}  // namespace lunvo
