#include "core/keptfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/paths.hpp"
#include "core/saving.hpp"
#include "core/writeall.hpp"

namespace lunvo {

namespace {

// "step path: reason", as every file failure reads.
std::string reason(step at, const std::string& path) { return saveError(at, path, std::strerror(errno)).message; }


// The temporary file beside `path`, written and flushed, then renamed over it.
std::optional<std::string> replaceWhole(const std::string& path, const std::string& text) {
  std::string dir = path.substr(0, path.rfind('/'));
  if (auto failed = makeFolders(dir)) return failed;
  std::string temp = path + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return reason(step::open, temp);
  std::optional<std::string> failed;
  if (int e = writeAll(fd, text.data(), text.size())) failed = saveError(step::write, temp, std::strerror(e)).message;
  else if (::fdatasync(fd) != 0) failed = reason(step::flush, temp);
  if (::close(fd) != 0 && !failed) failed = reason(step::close, temp);
  if (!failed && ::rename(temp.c_str(), path.c_str()) != 0) failed = reason(step::rename, path);
  if (failed) ::unlink(temp.c_str());
  return failed;
}

}  // namespace

keptText readKept(const std::string& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return {.problem = reason(step::open, path)};
  }
  keptText out;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    out.problem = "not a regular file";
  } else if (std::uint64_t(st.st_size) > limit) {
    out.problem = "larger than " + std::to_string(limit) + " bytes";
  } else {
    // One byte more than the limit shows a file that grew since it was looked at.
    std::string text(limit + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
      ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        out.problem = reason(step::open, path);
        break;
      }
      if (n == 0) break;
      got += std::size_t(n);
    }
    if (out.problem.empty() && got > limit) out.problem = "larger than " + std::to_string(limit) + " bytes";
    else if (out.problem.empty()) out.text = text.substr(0, got);
  }
  ::close(fd);
  return out;
}

void offer(keptFile& f, std::string text) {
  std::lock_guard lock(f.m);
  f.latest = std::move(text);
}

std::optional<std::string> flush(keptFile& f) {
  std::lock_guard lock(f.m);
  if (f.latest == f.written) return std::nullopt;
  if (auto failed = replaceWhole(f.path, f.latest)) return failed;
  f.written = f.latest;
  return std::nullopt;
}

}  // namespace lunvo
