// Where the running bundle is: learned from the executable's path at start-up.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/paths.hpp"
#include "core/update/bundle.hpp"
#include "core/update/update.hpp"

extern char** environ;

namespace lunvo {

namespace {

struct startup {
  std::mutex m;
  std::string exe;
  std::string cwd;
  std::string cwdErr;
  std::string running;           // the kernel's path of the executable
  std::vector<std::string> env;  // the environment the process was started with
};

std::string procSelfExe() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n > 0 && std::size_t(n) < buf.size()) return std::string(buf.data(), std::size_t(n));
  return "";
}

startup& noted() {
  static startup s;
  return s;
}

}  // namespace

result<std::string> bundlePathOf(std::string_view exe, std::string_view cwd, std::string_view cwdErr) {
  if (exe.empty()) return fail(step::bundle, "cannot find executable path");
  std::string full;
  if (exe.front() == '/') {
    full = exe;
  } else {
    if (!cwdErr.empty()) return fail(step::bundle, std::string(cwdErr));
    if (exe.starts_with("./")) exe.remove_prefix(2);
    full = std::string(cwd) + "/" + std::string(exe);
  }
  // An executable lies in Contents/MacOS inside its bundle.
  std::string bundle = cleanPath(full + "/../../..");
  if (!bundle.ends_with(".app")) return fail(step::bundle, "not running from an app bundle");
  if (bundle.starts_with("/Volumes/")) return fail(step::bundle, "running from the disk image; drag it to Applications first");
  return bundle;
}

void noteStartup(const char* argv0) {
  startup& s = noted();
  std::lock_guard lock(s.m);
  s.exe.clear();
  // argv[0] with a slash is the path the program was started by. Without one the
  // program was found through PATH, and the kernel's record is the better answer.
  s.running = procSelfExe();
  s.exe = argv0 && std::strchr(argv0, '/') ? argv0 : s.running;
  s.env.clear();
  for (char** e = environ; e && *e; ++e) s.env.emplace_back(*e);
  std::vector<char> cwd(4096);
  if (getcwd(cwd.data(), cwd.size())) {
    s.cwd = cwd.data();
    s.cwdErr.clear();
  } else {
    s.cwd.clear();
    s.cwdErr = std::string("getwd: ") + std::strerror(errno);
  }
}

result<std::string> bundlePath() {
  startup& s = noted();
  std::lock_guard lock(s.m);
  return bundlePathOf(s.exe, s.cwd, s.cwdErr);
}

std::string runningExecutable() {
  startup& s = noted();
  std::lock_guard lock(s.m);
  return s.running;
}

std::vector<std::string> startupEnvironment() {
  startup& s = noted();
  std::lock_guard lock(s.m);
  return s.env;
}

std::string startupDirectory() {
  startup& s = noted();
  std::lock_guard lock(s.m);
  return s.cwd;
}

std::string executableName() {
  startup& s = noted();
  std::lock_guard lock(s.m);
  auto slash = s.exe.rfind('/');
  return slash == std::string::npos ? s.exe : s.exe.substr(slash + 1);
}

}  // namespace lunvo
