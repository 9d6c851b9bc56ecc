#include "core/downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/json.hpp"
#include "core/links.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/routes.hpp"
#include "core/saves.hpp"

namespace lunvo {

std::string cleanName(std::string_view requested) {
  std::string name(requested);
  for (char& c : name)
    if (c == '\\') c = '/';
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (name != "/") {
    std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
  }
  if (name.empty() || name == "." || name == "/") return "file";
  return name;
}

std::pair<std::string, std::string> splitExt(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string numberedName(const std::string& stem, int n, const std::string& ext) {
  return stem + " (" + std::to_string(n) + ")" + ext;
}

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
  constexpr std::size_t size = 1 << 20;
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

reserved reserveDownload(std::string_view requested, const std::string& folder) {
  std::string dir;
  if (!folder.empty()) {
    dir = cleanPath(folder);
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {"", -1, "$HOME is not defined"};
    dir = cleanPath(std::string(home) + "/Downloads");
  }

  std::string name = cleanName(requested);
  if (name.find('\0') != std::string::npos) return {"", -1, sysError("open", dir + "/" + name, EINVAL)};
  auto [stem, ext] = splitExt(name);

  std::string err;
  int dfd = openFolder(dir, err);
  if (dfd < 0) return {"", -1, err};

  // ".." would name the folder's parent: that name counts as taken.
  std::string candidate = name;
  int fd = -1;
  for (int n = 1; fd < 0; ++n) {
    if (candidate != "..") {
      // Exclusive creation refuses anything that exists, a symbolic link (even a
      // dangling one) included, so a name chosen by two saves at once, or a link
      // planted under it, can never be written through.
      fd = ::openat(dfd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) {
        int err = errno;
        ::close(dfd);
        return {"", -1, sysError("open", dir + "/" + candidate, err)};
      }
      if (fd >= 0) break;
    }
    if (n == INT32_MAX) {
      ::close(dfd);
      return {"", -1, saveError("open", dir + "/" + name, "no free name")};
    }
    candidate = numberedName(stem, n, ext);
  }
  ::close(dfd);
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

void routeSave(shell& s, request& req, response& res) {
  if (req.method != "POST") {
    answerError(res, 405, "POST");
    return;
  }
  if (!formValue(req.query, "stream").empty()) {
    routeSaveStream(req, res, s.downloads);  // a save whose content comes in parts
    return;
  }
  saved r = saveDownload(formValue(req.query, "name"), req.body, s.downloads);
  if (!r.err.empty()) {
    logLine("save: " + r.err);
    answerError(res, 500, r.err);
    return;
  }
  writeJSON(res, json{{"path", r.path}});
}

}  // namespace lunvo
