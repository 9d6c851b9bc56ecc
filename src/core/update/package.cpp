// The running executable's and the engine's packages, as dpkg-query tells them.
#include "core/update/package.hpp"

#include "core/update/bundle.hpp"
#include "core/update/tools.hpp"

namespace lunvo {

std::string ownerIn(std::string_view out, std::string_view path) {
  while (!out.empty()) {
    auto nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    out = nl == std::string_view::npos ? std::string_view() : out.substr(nl + 1);
    if (line.starts_with("diversion by ")) continue;
    auto sep = line.find(": ");  // package names never hold ": "; an arch-qualified one holds ":"
    if (sep == std::string_view::npos || line.substr(sep + 2) != path) continue;
    std::string_view pkgs = line.substr(0, sep);
    return std::string(pkgs.substr(0, pkgs.find(", ")));
  }
  return "";
}

std::string packageOwning(const std::string& path, std::chrono::milliseconds limit) {
  toolRun r = runTool("dpkg-query", {"-S", path}, true, limit);
  return !r.ok ? "" : ownerIn(r.output, path);
}

std::string packageVersion(const std::string& name, std::chrono::milliseconds limit) {
  toolRun r = runTool("dpkg-query", {"-W", "-f=${Version}", name}, true, limit);
  if (!r.ok || r.output.find('\n') != std::string::npos) return "";  // several packages, or a warning
  return r.output;
}

bool installedByPackage() {
  std::string exe = runningExecutable();
  return !exe.empty() && !packageOwning(exe).empty();
}

}  // namespace lunvo
