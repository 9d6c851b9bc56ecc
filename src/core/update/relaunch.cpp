// The restart into an installed update.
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

std::string openCommand(std::string_view opener, std::string_view bundle) {
  // exec: the shell gives its place to the opener instead of lingering as its parent.
  return "sleep 1; exec " + std::string(opener) + " " + shellQuote(bundle);
}

std::string relaunchCommand(std::string_view bundle, std::string_view exeName) {
#ifdef __APPLE__
  (void)exeName;
  return openCommand("/usr/bin/open", bundle);
#else
  // No launcher opens a bundle here: run the bundle's own executable.
  return "sleep 1; exec " + shellQuote(std::string(bundle) + "/Contents/MacOS/" + std::string(exeName));
#endif
}

void relaunch(shell& s) {
  pathResult b = bundlePath();
  if (!b.err.empty()) return;
  if (!startDetached(relaunchCommand(b.path, executableName())).empty()) return;
  if (s.app && s.app->quit) s.app->quit();
}

}  // namespace lunvo
