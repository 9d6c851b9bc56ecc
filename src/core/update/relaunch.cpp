// The restart into an installed update.
#include <unistd.h>

#include <algorithm>

#include "core/log.hpp"
#include "core/update/bundle.hpp"
#include "core/update/relaunch.hpp"
#include "core/update/tools.hpp"
#include "core/update/update.hpp"

namespace lunvo {

std::string shellQuote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// A new start while the old process is still there would hand itself to the dying one.
std::string waitForExit(long pid, std::chrono::milliseconds wait) {
  const std::string rounds = std::to_string(std::max<long long>(1, wait.count() / 100));
  return "i=0; while kill -0 " + std::to_string(pid) + " 2>/dev/null && [ $i -lt " + rounds +
         " ]; do sleep 0.1; i=$((i+1)); done; ";
}

std::string openCommand(std::string_view opener, std::string_view bundle, long pid, std::chrono::milliseconds wait) {
  // exec: the shell gives its place to the opener instead of lingering as its parent.
  return waitForExit(pid, wait) + "exec " + std::string(opener) + " " + shellQuote(bundle);
}

std::string relaunchCommand(std::string_view bundle, std::string_view exeName, long pid, std::chrono::milliseconds wait) {
#ifdef __APPLE__
  (void)exeName;
  return openCommand("/usr/bin/open", bundle, pid, wait);
#else
  // No launcher opens a bundle here: run the bundle's own executable.
  return waitForExit(pid, wait) + "exec " + shellQuote(std::string(bundle) + "/Contents/MacOS/" + std::string(exeName));
#endif
}

void relaunch(shell& s, std::chrono::milliseconds wait) {
  // The page asks again on its next poll: each failure is logged, and the app runs on.
  result<std::string> b = bundlePath();
  if (!b) return logError("update: " + b.error().message);
  if (result<> f = startDetached(relaunchCommand(*b, executableName(), long(getpid()), wait)); !f) {
    return logError("update: " + f.error().message);
  }
  s.app->quit();
}

}  // namespace lunvo
