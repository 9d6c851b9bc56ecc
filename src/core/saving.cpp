#include "core/saving.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <boost/algorithm/hex.hpp>
#include <iterator>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>

#include "core/leftovers.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/writeall.hpp"

namespace lunvo {

failure saveError(step at, std::string_view path, std::string reason) {
  std::string msg(stepText(at));
  msg += ' ';
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) {
      msg += "\\x";
      boost::algorithm::hex_lower(&c, &c + 1, std::back_inserter(msg));
    } else {
      msg += char(c);
    }
  }
  if (!reason.empty()) reason[0] = char(std::tolower(static_cast<unsigned char>(reason[0])));
  return fail(at, msg + ": " + reason);
}

static failure sysError(step at, std::string_view path, int err) { return saveError(at, path, std::strerror(err)); }

namespace {
std::atomic<std::uint64_t> margin{std::uint64_t(256) << 20};

// Free bytes for this process on the disk of fd; max when it cannot be told.
std::uint64_t freeSpace(int fd) {
  struct statvfs v{};
  if (::fstatvfs(fd, &v) != 0) return UINT64_MAX;
  return std::uint64_t(v.f_bavail) * v.f_frsize;
}

std::string mib(std::uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }
}  // namespace

std::uint64_t freeSpaceMargin() { return margin; }
void setFreeSpaceMargin(std::uint64_t bytes) { margin = bytes; }

result<> copyBody(const bodyStream& body, int fd, std::string_view path) {
  if (!body) return {};
  // 64 KiB a write is few calls for any save, and small enough that a save of a few
  // bytes (a fuzzing run's) costs no fresh memory mapping under AddressSanitizer.
  constexpr std::size_t size = 1 << 16;
  std::unique_ptr<char[]> buf(new char[size]);  // left uninitialised: every byte used was read first
  while (true) {
    chunk c = body(buf.get(), size);
    if (!c.err.empty()) return saveError(step::write, path, c.err);
    if (c.n == 0) return {};
    // The disk is shared with everything else the technician runs: a save stops
    // before it fills it.
    if (freeSpace(fd) < c.n + margin) return saveError(step::write, path, "less than " + mib(margin) + " of free space left");
    if (int e = writeAll(fd, buf.get(), c.n)) return sysError(step::write, path, e);
  }
}

// Opens the download folder, creating that one folder (never its parents) when it
// is missing, as browsers do.
static result<int> openFolder(const std::string& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0 && errno == ENOENT) {
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return sysError(step::mkdir, dir, errno);
    dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (dfd < 0) return sysError(step::open, dir, errno);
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
    if (entry.ends_with(partSuffix)) entry.remove_suffix(partSuffix.size());  // a number being written is taken too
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

// The download folder: the one given, else $HOME/Downloads.
static result<std::string> folderOf(const std::string& folder) {
  if (!folder.empty()) return cleanPath(folder);
  const char* home = std::getenv("HOME");
  if (home && *home) return cleanPath(std::string(home) + "/Downloads");
  return fail(step::open, "$HOME is not defined");
}

// Tries `attempt` on the cleaned name and then on its numbered forms until one
// does not fail with EEXIST; gives 0 and the name chosen, or the last errno.
static int firstFree(int dfd, const std::string& name, std::size_t limit, const std::function<int(const std::string&)>& attempt,
                     std::string& chosen) {
  auto [stem, ext] = splitExt(name);
  chosen = name;
  int fail = attempt(chosen);
  if (fail != EEXIST) return fail;
  // One pass over the folder finds the numbers in use: thousands of files of one
  // name cost one read of the folder, not one query each.
  std::set<int> taken = takenNumbers(dfd, stem, ext, limit);
  for (int n = 1; fail == EEXIST && n < INT32_MAX; ++n) {
    if (taken.count(n)) continue;
    chosen = numberedName(stem, n, ext, limit);
    fail = attempt(chosen);  // EEXIST again: made since the pass, so on to the next
  }
  return fail;
}

result<reservation> reserveDownload(std::string_view requested, const std::string& folder, std::uint64_t size) {
  if (!encodableName(requested)) return saveError(step::name, plainText(requested), "not valid text");
  result<std::string> where = folderOf(folder);
  if (!where) return where.error();
  const std::string& dir = *where;
  result<int> opened = openFolder(dir);
  if (!opened) return opened.error();
  int dfd = *opened;
  if (size && freeSpace(dfd) < size + margin) {
    std::uint64_t free = freeSpace(dfd);
    ::close(dfd);
    return saveError(step::space, dir, mib(size) + " asked, " + mib(free) + " free");
  }
  long max = ::fpathconf(dfd, _PC_NAME_MAX);
  // Room for the partial suffix, so that NAME.part fits the folder's limit too.
  std::size_t limit = (max > 0 ? std::size_t(max) : nameLimit) - partSuffix.size();
  std::string name = cleanName(requested, limit);

  // A name is free when nothing stands under it or under its partial name.
  // Exclusive creation refuses anything that exists, a symbolic link (even a
  // dangling one) included, so a name chosen by two saves at once, or a link
  // planted under it, can never be written through.
  int fd = -1;
  auto attempt = [&](const std::string& n) {
    struct stat st;
    if (::fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    fd = ::openat(dfd, (n + std::string(partSuffix)).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return fd < 0 ? errno : 0;
  };
  std::string chosen;
  int fail = firstFree(dfd, name, limit, attempt, chosen);
  ::close(dfd);
  if (fail == EEXIST) return saveError(step::open, dir + "/" + name, "no free name");
  if (fail) return sysError(step::open, dir + "/" + chosen, fail);
  std::string path = dir + "/" + chosen + std::string(partSuffix);
  noteUnfinished(path);
  return reservation{path, fd};
}

result<std::string> finishDownload(const std::string& partPath) {
  std::size_t slash = partPath.rfind('/');
  std::string dir = partPath.substr(0, slash), part = partPath.substr(slash + 1);
  auto drop = [&](failure f) {
    removeUnfinished(partPath);
    return f;
  };
  if (slash == std::string::npos || !part.ends_with(partSuffix)) return saveError(step::rename, partPath, "not a partial file");
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return drop(sysError(step::open, dir, errno));
  struct stat st;
  std::string wrong;
  if (::fstatat(dfd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) wrong = std::strerror(errno);
  else if (!S_ISREG(st.st_mode)) wrong = "not a regular file";
  if (!wrong.empty()) {
    ::close(dfd);
    return drop(saveError(step::rename, partPath, wrong));
  }
  // Renaming without replacing: a file that took the name meanwhile stays, and
  // the save takes the next number. A file system without that kind of rename
  // gets a hard link and the partial name's removal, which never replace either.
  auto attempt = [&](const std::string& n) {
    if (::renameat2(dfd, part.c_str(), dfd, n.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::linkat(dfd, part.c_str(), dfd, n.c_str(), 0) != 0) return errno;
    ::unlinkat(dfd, part.c_str(), 0);
    return 0;
  };
  std::string name = part.substr(0, part.size() - partSuffix.size()), chosen;
  long max = ::fpathconf(dfd, _PC_NAME_MAX);
  int err = firstFree(dfd, name, (max > 0 ? std::size_t(max) : nameLimit) - partSuffix.size(), attempt, chosen);
  ::close(dfd);
  if (err) return drop(sysError(step::rename, dir + "/" + chosen, err));
  forgetUnfinished(partPath);
  return dir + "/" + chosen;
}

result<std::string> saveDownload(std::string_view requested, const bodyStream& body, const std::string& folder) {
  result<reservation> r = reserveDownload(requested, folder);
  if (!r) return r.error();
  if (result<> copied = copyBody(body, r->fd, r->path); !copied) {
    ::close(r->fd);
    removeUnfinished(r->path);
    return copied.error();
  }
  if (::close(r->fd) != 0) {
    int e = errno;
    removeUnfinished(r->path);
    return sysError(step::close, r->path, e);
  }
  return finishDownload(r->path);
}

}  // namespace lunvo
